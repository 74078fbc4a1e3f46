// The Windows side of the platform layer: files through the C library's
// low-level I/O.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

int file_open_sized(const char *name, int64_t *size)
{
	// Binary mode: the text rules are the core's, not the C library's.
	int fd = _open(name, O_RDONLY | O_BINARY);
	if (fd == -1)
		return -1;

	struct _stati64 st;
	if (_fstati64(fd, &st) == -1 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
		_close(fd);
		return -1;
	}
	*size = (st.st_mode & _S_IFMT) == _S_IFREG ? st.st_size : -1;
	return fd;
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
