// The Windows side of the platform layer: files through the C library's
// low-level I/O, wildcard arguments, and UTF-8 on the console.
#include "platform.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// cmd.exe passes patterns on unexpanded; the C library's start-up expands
// them, as the DOS start-up did, when this is set. A pattern that matches
// nothing is passed on as it is.
int _dowildcard = -1;

int file_open(const char *name)
{
	// Binary mode: the text rules are the core's, not the C library's.
	int fd = _open(name, O_RDONLY | O_BINARY);
	if (fd == -1)
		return -1;

	struct stat st;
	if (fstat(fd, &st) == -1 || S_ISDIR(st.st_mode)) {
		_close(fd);
		return -1;
	}
	return fd;
}

long file_read(int fd, unsigned char *buf, size_t n)
{
	return _read(fd, buf, (unsigned)n);
}

void file_close(int fd)
{
	_close(fd);
}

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

// Shows UTF-8 output right on a console, until the program ends, when the
// console's own code page is put back.
void platform_start()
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
