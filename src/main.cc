// linecount: counts the non-blank lines of the files named on the command
// line, reading them by DOS text rules, and reports the total.
#include "count.h"
#include "key_wait.h"
#include "platform.h"
#include "report.h"
#include "text_stream.h"
#if LINECOUNT_THREADS
#include "pool.h"
#endif

// DOS shells saw the status -1 as error level 255, and POSIX shells see
// it so too. Windows would keep -1, which IF ERRORLEVEL 1 does not take
// for a failure.
static const int failure = 255;

// Counts an open stream in this thread and closes it. Returns false,
// after the message, when it could not be read.
static bool count_open(text_stream *s, const char *name)
{
	count_file(s);
	bool failed = text_error(s);
	text_close(s);
	// A total that skipped part of a file would be a wrong total.
	if (failed) {
		err_write("Could not read '", name, "'!\n");
		return false;
	}
	return true;
}

static bool open_failed(const char *name)
{
	err_write("Could not open '", name, "'!\n");
	return false;
}

// Opens, counts and closes one file in this thread. Returns false, after
// the message, when it cannot be opened or read.
static bool count_here(const char *name)
{
	text_stream s;
	if (!text_open(&s, name))
		return open_failed(name);
	return count_open(&s, name);
}

#if LINECOUNT_THREADS
// Stops the workers; when a file they had failed to read, says so and
// returns false.
static bool stop_workers(char *argv[])
{
	int failed = pool_stop();
	if (failed != 0)
		err_write("Could not read '", argv[failed], "'!\n");
	return failed == 0;
}

// The workers open and count the names ahead, in parallel, as far as
// every name looks openable and opens as a regular file. The name they
// stop at is opened, or taken from them, and counted here at its turn,
// once every name before it is counted, as one thread would: a missing
// name fails with nothing after it opened, a writer on a FIFO sees what
// it would see with one thread, and a name that failed for want of
// handles is tried again with all of theirs closed. Then they go on
// after it. Whatever fails first in argument order is the one failure
// told.
static bool count_with_workers(int argc, char *argv[])
{
	for (int i = 1; i < argc; i++) {
		int fd;
		i = pool_count_ahead(i, argc, argv, &fd);
		if (pool_wait() != 0) {
			if (fd != -1)
				file_close(fd);
			return stop_workers(argv);
		}
		if (i == argc)
			break;
		bool counted;
		if (fd != -1) {
			text_stream s;
			file_make_blocking(fd);
			text_use(&s, fd, -1);
			counted = count_open(&s, argv[i]);
		} else {
			counted = count_here(argv[i]);
		}
		if (!counted) {
			pool_stop();
			return false;
		}
	}
	return stop_workers(argv);
}

// One name: the file is opened first, as one thread opens it, and goes to
// the workers only when it is large enough to cut; its size comes from
// the open, with no look at the name before.
static bool count_one(char *argv[], int workers)
{
	text_stream s;
	int64_t starts[pool_most_ranges];

	if (!text_open(&s, argv[1]))
		return open_failed(argv[1]);
	int ranges = plan_ranges(s.size, workers, starts);
	if (ranges > 1 && pool_start(workers, text_block_size)) {
		pool_add(1, s.fd, s.size, starts, ranges);
		return stop_workers(argv);
	}
	return count_open(&s, argv[1]);
}
#endif

// Counts every named file into line_total. Returns false, after the
// message, on the first failure.
static bool count_all(int argc, char *argv[])
{
#if LINECOUNT_THREADS
	int workers = threads_setting();
	if (workers == 0)
		return false;
	// Threads pay for themselves on more than one file, or on a file
	// large enough to cut.
	if (workers > 1 && argc == 2)
		return count_one(argv, workers);
	if (workers > 1 && argc > 2 && pool_start(workers, text_block_size))
		return count_with_workers(argc, argv);
#endif
	for (int i = 1; i < argc; i++)
		if (!count_here(argv[i]))
			return false;
	return true;
}

int main(int argc, char *argv[])
{
	platform_start(&argc, &argv);

	// Every argument is a file name, used as given; there are no options.
	if (!count_all(argc, argv))
		return failure;

	write_report(argc, argv, line_total);

	// The report must be out before the wait, and known to be out: a pipe
	// reader should not wait for a key press, and a full disk is a failure.
	if (!out_flush()) {
		err_write("Could not write the report!\n");
		return failure;
	}
	wait_key();
	return 0;
}
