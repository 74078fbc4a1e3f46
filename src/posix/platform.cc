// The POSIX side of the platform layer: files through open(2) and read(2).
#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int file_open(const char *name)
{
	int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
	if (fd == -1)
		return -1;

	// open(2) accepts a directory; DOS did not, and there is no text in
	// one.
	struct stat st;
	if (fstat(fd, &st) == -1 || S_ISDIR(st.st_mode)) {
		close(fd);
		return -1;
	}
	return fd;
}

long file_read(int fd, unsigned char *buf, size_t n)
{
	ssize_t got;

	do
		got = read(fd, buf, n);
	while (got == -1 && errno == EINTR);
	return (long)got;
}

void file_close(int fd)
{
	close(fd);
}

// The shell has expanded the arguments already, and the terminal needs
// nothing until the key wait.
void platform_start(int *, char ***)
{
}
