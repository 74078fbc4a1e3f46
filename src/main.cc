// linecount: counts the non-blank lines of the files named on the command
// line, reading them by DOS text rules, and reports the total.
#include "count.h"
#include "key_wait.h"
#include "platform.h"
#include "report.h"
#include "text_stream.h"

// DOS shells saw the status -1 as error level 255, and POSIX shells see
// it so too. Windows would keep -1, which IF ERRORLEVEL 1 does not take
// for a failure.
static const int failure = 255;

int main(int argc, char *argv[])
{
	platform_start(&argc, &argv);

	// Every argument is a file name, used as given; there are no options.
	for (int i = 1; i < argc; i++) {
		text_stream s;
		if (!text_open(&s, argv[i])) {
			err_write("Could not open '", argv[i], "'!\n");
			return failure;
		}
		count_file(&s);
		bool failed = text_error(&s);
		text_close(&s);
		// A total that skipped part of a file would be a wrong total.
		if (failed) {
			err_write("Could not read '", argv[i], "'!\n");
			return failure;
		}
	}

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
