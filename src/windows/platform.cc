// The Windows side of the platform layer: files through the C library's
// low-level I/O.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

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
