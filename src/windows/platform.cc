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

int file_open_sized(const char *name, int64_t *size)
{
	int fd = file_open(name);
	struct _stati64 st;
	if (fd != -1)
		*size = _fstati64(fd, &st) == 0 &&
					(st.st_mode & _S_IFMT) == _S_IFREG
				? st.st_size
				: -1;
	return fd;
}

int64_t file_regular_size(const char *name)
{
	struct _stati64 st;
	if (_stati64(name, &st) == -1 || (st.st_mode & _S_IFMT) != _S_IFREG)
		return -1;
	return st.st_size;
}

// ReadFile() with an offset reads there whatever the handle's position.
long file_read_at(int fd, unsigned char *buf, size_t n, int64_t offset)
{
	HANDLE h = (HANDLE)_get_osfhandle(fd);
	OVERLAPPED at = {};
	at.Offset = (DWORD)offset;
	at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
	DWORD got;
	if (h == INVALID_HANDLE_VALUE || !ReadFile(h, buf, (DWORD)n, &got, &at))
		return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
	return (long)got;
}

int cpu_count()
{
	DWORD_PTR mine, all;
	if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) ||
	    mine == 0)
		return 1;
	return __builtin_popcountll(mine);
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
