// linecount: counts the non-blank lines of the files named on the command
// line, reading them by DOS text rules, and reports the total.
#include <stdint.h>

#include "count.h"
#include "kernels/choice.h"
#include "key_wait.h"
#include "messages.h"
#include "names.h"
#include "platform.h"
#include "report.h"
#include "text_stream.h"
#include "words.h"
#if LINECOUNT_LISTS
#include "walks.h"
#endif
#if LINECOUNT_WORKERS
#include "threads/pool.h"
#include "threads/settings.h"
#endif

// DOS shells saw the status -1 as error level 255, and POSIX shells see
// it so too. Windows would keep -1, which IF ERRORLEVEL 1 does not take
// for a failure.
static const int failure = 255;
// Ctrl-C at DOS's key wait ends the run with the status Windows gives it.
static const int interrupted = 3;

// Non-blank lines over every file of the run, this thread's and the
// workers'. 64 bits: a 32-bit total overflows on a few gigabytes of short
// lines.
static int64_t line_total;

// Counts an open stream of name i in this thread and closes it. Returns
// false, after the message, when it could not be read.
static bool count_open(text_stream *s, int i)
{
	count_file(s, &line_total);
	bool failed = text_error(s);
	text_close(s);
	// A total that skipped part of a file would be a wrong total.
	if (failed) {
		say_name(message_cannot_read, name_at(i));
		return false;
	}
	return true;
}

static bool open_failed(int i)
{
	say_name(message_cannot_open, name_at(i));
	return false;
}

#if LINECOUNT_LISTS
// The handle of the folder whose walked files this thread opens.
static walk_opener opener = walk_no_opener;
#endif

// Opens name i for this thread's stream: a walked file within its
// folder, as the workers open it, never waiting.
static bool open_name(text_stream *s, int i)
{
	name_ref n = name_at(i);
	if (n.folder == name_whole)
		return text_open(s, n.text);
#if LINECOUNT_LISTS
	int64_t size;
	uint64_t inode;
	if (!text_setup())
		return false;
	int fd = walk_open_file(&opener, n, &size, &inode);
	if (fd < 0)
		return false;
	text_use(s, fd, size);
	return true;
#else
	return false;
#endif
}

// Whether name i looks like a regular file this process may read: a
// walked file's folder entry said so.
static bool looks_openable(int i)
{
	name_ref n = name_at(i);
	return n.folder != name_whole || file_looks_openable(n.text);
}

#if LINECOUNT_WORKERS
// Set once names found no memory: the workers then gave theirs back, and
// none is started again in this run.
static bool workers_barred;
#endif
// Set once a failure has been told where the names ran out.
static bool told;

// Whether name i is known, reading on in the words as far as it takes,
// at this thread's turn: every name before i is counted. When it is not,
// the names are over: every one counted, or a list failed part way, or
// its names found no memory. *workers: whether the workers run.
static bool known_or_read(int i, bool *workers)
{
	while (i >= names_known()) {
#if LINECOUNT_WORKERS
		bool more =
			*workers ? pool_read_names() : words_read_more(true);
		// The names come before the workers: what memory the workers
		// hold is given back for them, so that the run counts what one
		// thread counts, and this thread counts the rest alone.
		if (!more && words_now() == words_short && !workers_barred) {
			// A file before, handed over to them, failed first.
			int failed = pool_end(&line_total);
			*workers = false;
			workers_barred = true;
			if (failed != -1) {
				say_name(message_cannot_read, name_at(failed));
				told = true;
				return false;
			}
			continue;
		}
#else
		bool more = words_read_more(true);
		(void)workers;
#endif
		if (!more)
			return false;
	}
	return true;
}

// Once the names are over: false, after the message, where a list failed
// to read part way, or its names found no memory.
static bool names_over()
{
	if (told)
		return false;
	words_state w = words_now();
	if (w == words_failed) {
		message_id id;
		const char *what = words_failure(&id);
		say(id, what);
	} else if (w == words_short)
		say(message_no_memory);
	return w != words_failed && w != words_short;
}

// Opens, counts and closes one file in this thread. Returns false, after
// the message, when it cannot be opened or read.
static bool count_here(int i)
{
	text_stream s;
	if (!open_name(&s, i))
		return open_failed(i);
	return count_open(&s, i);
}

#if LINECOUNT_WORKERS
static settings setting;

static bool start_workers()
{
	return !workers_barred &&
	       pool_start(setting.threads, text_block_size, setting.rings);
}

// Waits for the workers to finish the files; when one they had failed to
// read, says so and returns false. They are left waiting for work that
// never comes, and the exit ends them: waking each to end it would cost
// the main thread more than a short run takes.
static bool finish_workers()
{
	int failed = pool_wait(&line_total);
	if (failed != -1)
		say_name(message_cannot_read, name_at(failed));
	return failed == -1;
}

// This thread counts the names itself, as one thread would, until a run
// of regular files shows that the workers will pay for themselves: after
// each name they stop at, since waking them and their look ahead cost
// about as much as counting a dozen small files here, and at the start
// of a short list, since starting them costs more than that.
static const int least_run = 16;
static const int most_run = 4096;
// Or a run of this many bytes a name in it; a file large enough to cut
// goes to them at once.
static const int64_t run_bytes = 64 << 10;

// The run this thread waits for next, after one of run names ended in
// the workers' stint of stint names. A stint pays for waking them when
// it is some times the run counted here before it, and long enough that
// the time the workers save on it outweighs their waking and their looks
// past the stop: least_stint small files at 2 or 8 threads, where 2 save
// little on each, and 16 a worker beyond. One that does not makes the
// next run four times as long, so that a list of stops and short runs
// takes what one thread takes; one that does halves it.
static const int least_stint = 128;

static int next_run(int run, int stint)
{
	int pays = 4 * run > least_stint ? 4 * run : least_stint;
	if (pays < 16 * setting.threads)
		pays = 16 * setting.threads;
	if (stint < pays)
		return run < most_run / 4 ? 4 * run : most_run;
	return run > least_run ? run / 2 : least_run;
}

// Names this thread counts alone, with the workers idle, before it ends
// them. While another thread of the process lives, the kernel shares the
// table of handles, and each system call on a handle here takes some 5
// per cent longer; ending the workers and starting them again costs
// about what that loses on a thousand small files.
static const int most_alone_beside_workers = 1024;

// Counts the names from i on in this thread, until run regular files in
// a row have been counted with at least run names left, or run_bytes a
// name of them with at least two left, or a file large enough to cut has
// opened, which goes to the workers (started now, unless *started).
// Returns the first name left to the workers, names_known() when the
// names are over, or -1 after the message of a failure.
static int count_alone(int i, int run, bool *started)
{
	int regular = 0;
	int64_t bytes = 0;
	for (int alone = 0; known_or_read(i, started); i++, alone++) {
		// Nothing is theirs now: the last hand-over was waited for.
		if (*started && alone == most_alone_beside_workers) {
			pool_stop(&line_total);
			*started = false;
		}
		// Handed over only at a name that looks openable: at another
		// the workers would stop at once. Names still to be read
		// from a list are names left.
		int left = words_now() == words_over ? names_known() - i
						     : INT32_MAX;
		if (((regular >= run && left >= run) ||
		     (bytes >= run * run_bytes && left >= 2)) &&
		    looks_openable(i))
			break;
		text_stream s;
		int64_t starts[budget_most_ranges];
		if (!open_name(&s, i)) {
			open_failed(i);
			return -1;
		}
		int ranges = s.size >= 0 ? plan_ranges(s.size, setting.threads,
						       starts)
					 : 1;
		if (ranges > 1 && (*started || (*started = start_workers()))) {
			pool_add(i, s.fd, s.size, starts, ranges);
			return i + 1;
		}
		regular = s.size >= 0 ? regular + 1 : 0;
		bytes = s.size >= 0 ? bytes + s.size : 0;
		if (!count_open(&s, i))
			return -1;
	}
	return i;
}

// The workers open and count the names ahead, in parallel, as far as
// every name looks openable and opens as a regular file. The name they
// stop at is opened, or taken from them, and counted here at its turn,
// once every name before it is counted, as one thread would: a missing
// name fails with nothing after it opened, a writer on a FIFO sees what
// it would see with one thread, and a name that failed for want of
// handles is tried again with all of theirs closed. Whatever fails first
// in the order of the names is the one failure told.
static bool count_with_workers()
{
	bool started = false;
	int run = least_run;
	int i = 0;
	// A long list goes to the workers at once, since here it would only
	// wait; but not when its first name would stop them at once, which
	// costs starting them for nothing.
	bool alone = names_known() < 2 * least_run || !looks_openable(0);
	for (;;) {
		if (alone)
			i = count_alone(i, run, &started);
		// The workers are left to the exit, which ends them even
		// while one waits for the writer of a list.
		if (i == -1)
			return false;
		if (!known_or_read(i, &started))
			break;
		alone = true;
		if (!started && !start_workers()) {
			// No thread to be had: this one counts the rest.
			run = names_known();
			continue;
		}
		started = true;
		int fd;
		int from = i;
		i = pool_count_ahead(i, &fd);
		if (pool_wait(&line_total) != -1) {
			if (fd != -1)
				file_close(fd);
			return finish_workers();
		}
		// A round that ended where a list waits for its turn, every
		// name before it now counted, is no stop: the workers go on
		// with the list's names once it is open.
		bool at_turn = fd == -1 && i == names_known() &&
			       words_now() == words_at_turn;
		if (!known_or_read(i, &started))
			break;
		if (at_turn && started) {
			alone = false;
			continue;
		}
		run = next_run(run, i - from);
		// A name they opened is counted from that handle; one they
		// did not is opened afresh below, as one thread opens it.
		if (fd != -1) {
			text_stream s;
			file_make_blocking(fd);
			text_use(&s, fd, -1);
			if (!count_open(&s, i))
				return false;
			i++;
		}
	}
	return (started ? finish_workers() : true) && names_over();
}

// One name: the file is opened first, as one thread opens it, and goes to
// the workers only when it is large enough to cut; its size comes from
// the open, with no look at the name before.
static bool count_one()
{
	text_stream s;
	int64_t starts[budget_most_ranges];

	if (!open_name(&s, 0))
		return open_failed(0);
	int ranges = plan_ranges(s.size, setting.threads, starts);
	if (ranges > 1 && start_workers()) {
		pool_add(0, s.fd, s.size, starts, ranges);
		return finish_workers();
	}
	return count_open(&s, 0);
}
#endif

// Counts every named file into line_total. Returns false, after the
// message, on the first failure.
static bool count_all()
{
#if LINECOUNT_WORKERS
	if (!settings_read(&setting))
		return false;
#endif
	if ((names_known() > 0 || words_now() != words_over) && !text_setup()) {
		say(message_no_memory);
		return false;
	}
#if LINECOUNT_WORKERS
	// Threads pay for themselves on more than one file, or on a file
	// large enough to cut.
	if (setting.threads > 1 && words_now() == words_over &&
	    names_known() == 1)
		return count_one();
	if (setting.threads > 1)
		return count_with_workers();
#endif
	bool workers = false;
	for (int i = 0; known_or_read(i, &workers); i++)
		if (!count_here(i))
			return false;
	return names_over();
}

int main(int argc, char *argv[])
{
	const char *unread = "";
	switch (platform_start(&argc, &argv, &unread)) {
	case start_too_many_names:
		say(message_too_many);
		return failure;
	case start_unread_file:
		say(message_cannot_read, unread);
		return failure;
	case start_done:
		break;
	}
	// Once, before any worker exists to read the choice.
	kernel_choose();

	// Every argument is a file name, used as given, or names a list of
	// them; there are no options.
	words_start(argc, argv, LINECOUNT_LISTS);

	bool counted = count_all();
#if LINECOUNT_WORKERS
	pool_leave();
#endif
	if (!counted)
		return failure;

	write_report(line_total);

	// The report must be out before the wait, and known to be out: a pipe
	// reader should not wait for a key press, and a full disk is a failure.
	if (!out_flush()) {
		say(message_cannot_write);
		return failure;
	}
	if (wait_key()) {
		say(message_break);
		return interrupted;
	}
	return 0;
}
