// The Windows console and start-up: UTF-8 output, and wildcard arguments.
#include "console_win.h"

#include <csignal>
#include <cstdlib>
#include <windows.h>

// cmd.exe passes patterns on unexpanded; the C library's start-up expands
// them, as the DOS start-up did, when this is set. A pattern that matches
// nothing is passed on as it is.
int _dowildcard = -1;

// The manifest makes the process's code page UTF-8, so file names arrive
// and are opened as UTF-8; the console shows bytes in its own code page.
static UINT saved_output_cp;

static void restore_output_cp()
{
	SetConsoleOutputCP(saved_output_cp);
}

static BOOL WINAPI on_console_event(DWORD)
{
	restore_output_cp();
	return FALSE; // and let the default handler end the process
}

// Ctrl-C at the key wait is raised as SIGINT, whose default action ends
// the process without running atexit: put the code page back first.
static void on_interrupt(int sig)
{
	restore_output_cp();
	signal(sig, SIG_DFL);
	raise(sig);
}

void console_use_utf8()
{
	DWORD mode;

	if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0)
		return;
	saved_output_cp = GetConsoleOutputCP();
	if (saved_output_cp == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
		return;
	atexit(restore_output_cp);
	signal(SIGINT, on_interrupt);
	SetConsoleCtrlHandler(on_console_event, TRUE);
}
