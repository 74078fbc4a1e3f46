// The Windows side of the platform layer: files opened and looked at by
// their wide names, and read through the C library's low-level handles.
#include "platform.h"

#include "folders.h"
#include "wide_name.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>
#include <windows.h>

static int checked(int fd, int64_t *size)
{
	struct _stati64 st;
	if (_fstati64(fd, &st) == -1 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
		_close(fd);
		return -1;
	}
	*size = (st.st_mode & _S_IFMT) == _S_IFREG ? st.st_size : -1;
	return fd;
}

// Windows' opens never wait, so a name opens at its turn as it does ahead
// of it, with the same share mode, and a shortage of handles is a failure
// like any other.
int file_open_sized(const char *name, int64_t *size)
{
	uint64_t inode;
	int fd = file_open_ahead(name, size, &inode);
	return fd == file_no_handles ? -1 : fd;
}

int file_open(const char *name)
{
	int64_t size;
	return file_open_sized(name, &size);
}

long file_read(int fd, unsigned char *buf, size_t n)
{
	return _read(fd, buf, (unsigned)n);
}

void file_close(int fd)
{
	_close(fd);
}

// A look checks no right to read, as _access() did not: Windows' rights to
// a file show at its open.
bool file_looks_openable(const char *name)
{
	wchar_t wide[wide_name_room];
	WIN32_FILE_ATTRIBUTE_DATA got;
	return wide_name(name, wide) &&
	       GetFileAttributesExW(wide, GetFileExInfoStandard, &got) &&
	       (got.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Every open shares reading, writing and deleting, where _open() shares
// no deleting: a file that another program holds open to rename or
// delete it opens all the same, and a file held open ahead of its turn
// keeps no other program from deleting or renaming it.
static HANDLE open_shared(const wchar_t *wide, DWORD flags)
{
	return CreateFileW(
		wide, GENERIC_READ,
		FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
		OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

static int open_failure()
{
	return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? file_no_handles
							   : -1;
}

// Binary mode: the text rules are the core's, not the C library's.
static int handle_fd(HANDLE h, int64_t *size)
{
	int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
	if (fd == -1) {
		CloseHandle(h);
		return file_no_handles;
	}
	return checked(fd, size);
}

int file_open_ahead(const char *name, int64_t *size, uint64_t *inode)
{
	*inode = 0;
	wchar_t wide[wide_name_room];
	if (!wide_name(name, wide))
		return -1;
	HANDLE h = open_shared(wide, 0);
	if (h == INVALID_HANDLE_VALUE)
		return open_failure();
	return handle_fd(h, size);
}

// The file is opened as the folder listed it, its name after the
// folder's whole path, and first as the entry itself, so that a link is
// never followed; a reparse point that holds its file's data is opened
// again, through it, for the data.
int file_open_in(int folder, const char *leaf, int64_t *size, uint64_t *inode)
{
	*inode = 0;
	wchar_t wide[wide_name_room];
	const wchar_t *path = folder_path(folder);
	size_t n = wcslen(path);
	memcpy(wide, path, n * sizeof(wchar_t));
	if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, leaf, -1,
				wide + n, (int)(wide_name_room - n)) == 0)
		return -1;
	HANDLE h = open_shared(wide, FILE_FLAG_OPEN_REPARSE_POINT);
	if (h == INVALID_HANDLE_VALUE)
		return open_failure();
	FILE_ATTRIBUTE_TAG_INFO got;
	bool file = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &got,
						 sizeof got) &&
		    (got.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
		    ((got.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
		     reparse_holds_data(got.ReparseTag));
	if (file && (got.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
		CloseHandle(h);
		h = open_shared(wide, 0);
		if (h == INVALID_HANDLE_VALUE)
			return open_failure();
	} else if (!file) {
		CloseHandle(h);
		return -1;
	}
	// A device or a pipe (Wine shows a FIFO as a file) is no regular
	// file.
	int fd = handle_fd(h, size);
	if (fd >= 0 && *size < 0) {
		_close(fd);
		return -1;
	}
	return fd;
}

// Windows has no FIFOs to wait for, and its files never read without
// waiting.
void file_make_blocking(int)
{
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

unsigned char *memory_get(size_t n)
{
	return (unsigned char *)VirtualAlloc(
		nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void memory_release(unsigned char *p, size_t)
{
	if (p != nullptr)
		VirtualFree(p, 0, MEM_RELEASE);
}

// Windows' threads take stacks of their own.
bool stack_get(size_t, unsigned char **p)
{
	*p = nullptr;
	return true;
}

void stack_release(unsigned char *, size_t)
{
}

// cmd.exe writes a redirected dir in the console's code page, the OEM
// one unless chcp changed it, or without a console in the system's ANSI
// code page (which this program's manifest makes UTF-8 for it alone);
// PowerShell writes UTF-16 or UTF-8.
static UINT code_page_of_lists()
{
	UINT cp = GetConsoleOutputCP();
	if (cp != 0 && cp != CP_UTF8)
		return cp;
	DWORD ansi = 0;
	if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT,
			   LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
			   (LPWSTR)&ansi, sizeof ansi / sizeof(wchar_t)) == 0 ||
	    ansi == 0)
		return CP_OEMCP;
	return ansi;
}

long list_name_to_utf8(const char *in, size_t n, char *out, size_t room)
{
	// One thread at a time reads the lists.
	static wchar_t wide[32768];
	int w = MultiByteToWideChar(code_page_of_lists(), 0, in, (int)n, wide,
				    32768);
	if (w <= 0)
		return -1;
	int got = WideCharToMultiByte(CP_UTF8, 0, wide, w, out, (int)room,
				      nullptr, nullptr);
	return got > 0 ? got : -1;
}

// Windows sends no signals to threads: Ctrl-C comes to a thread of its
// own.
void thread_block_signals()
{
}

// Windows' handle tables grow without holding up other threads.
void file_make_room(int)
{
}

// The C library's table of low-level handles.
int file_handles_limit()
{
	return 2048;
}
