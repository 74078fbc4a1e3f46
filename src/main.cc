// linecount: counts the non-blank lines of the files named on the command
// line, reading them by DOS text rules, and reports the total.
#include <cinttypes>
#include <cstdio>

#include "count.h"
#include "key_wait.h"
#include "text_stream.h"

// DOS shells saw the status -1 as error level 255. Windows would keep -1,
// which IF ERRORLEVEL 1 does not take for a failure.
#ifdef _WIN32
#include "console_win.h"
static const int failure = 255;
#else
static const int failure = -1;
#endif

int main(int argc, char *argv[])
{
#ifdef _WIN32
	console_use_utf8();
#endif
	// Every argument is a file name, used as given; there are no options.
	for (int i = 1; i < argc; i++) {
		text_stream s;
		if (!text_open(&s, argv[i])) {
			fprintf(stderr, "Could not open '%s'!\n", argv[i]);
			return failure;
		}
		count_file(&s);
		bool failed = text_error(&s);
		text_close(&s);
		// A total that skipped part of a file would be a wrong total.
		if (failed) {
			fprintf(stderr, "Could not read '%s'!\n", argv[i]);
			return failure;
		}
	}

	printf("Files counted: ");
	for (int i = 1; i < argc; i++)
		printf("%s ", argv[i]);
	printf("\nLines counted in all (non-blank): %" PRId64 "\n", line_total);

	// The report must be out before the wait, and known to be out: a pipe
	// reader should not wait for a key press, and a full disk is a failure.
	if (fflush(stdout) != 0 || ferror(stdout)) {
		fprintf(stderr, "Could not write the report!\n");
		return failure;
	}
	wait_key();
	return 0;
}
