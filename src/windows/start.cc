// The Windows start-up: the arguments, and Ctrl-C as a failure.
#include "args.h"
#include "platform.h"

#include <csignal>
#include <windows.h>

// Ctrl-C comes as a console event, while counting and, under Wine, even
// while _getch reads the console raw; the default handler would then end
// the process as a success under Wine. It ends the run as the key wait's
// Ctrl-C does, by SIGINT.
static BOOL WINAPI on_console_event(DWORD event)
{
	if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
		return FALSE;
	signal(SIGINT, SIG_DFL);
	raise(SIGINT);
	return FALSE;
}

// cmd.exe passes patterns on as they are, and the C library's own
// expansion would return folders too and expand quoted words.
start_failure platform_start(int *argc, char ***argv, const char **)
{
	SetConsoleCtrlHandler(on_console_event, TRUE);
	return windows_arguments(argc, argv) ? start_done
					     : start_too_many_names;
}
