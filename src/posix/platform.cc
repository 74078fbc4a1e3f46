// The POSIX side of the platform layer: files through open(2), read(2)
// and pread(2).
#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// open(2) accepts a directory; DOS did not, and there is no text in one.
static int checked(int fd, int64_t *size, uint64_t *inode)
{
	struct stat st;
	if (fstat(fd, &st) == -1 || S_ISDIR(st.st_mode)) {
		close(fd);
		return -1;
	}
	*size = S_ISREG(st.st_mode) ? (int64_t)st.st_size : -1;
	*inode = (uint64_t)st.st_ino;
	return fd;
}

int file_open_sized(const char *name, int64_t *size)
{
	uint64_t inode;
	int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
	return fd == -1 ? -1 : checked(fd, size, &inode);
}

int file_open(const char *name)
{
	int64_t size;
	return file_open_sized(name, &size);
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

// The access check is made with the effective IDs, as open(2) is.
bool file_looks_openable(const char *name)
{
	struct stat st;
	return stat(name, &st) == 0 && S_ISREG(st.st_mode) &&
	       faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) == 0;
}

// The handles opened here have no status flag but O_NONBLOCK, so one
// F_SETFL clears it, where reading the flags first cost a system call a
// file in a tree.
static void clear_nonblock(int fd)
{
	fcntl(fd, F_SETFL, 0);
}

// Opened without waiting, in case the name has become a FIFO since it
// was looked at. A regular file is then read as file_open()'s is: some
// drivers' files, such as a trace pipe, are regular and honour
// O_NONBLOCK.
int file_open_ahead(const char *name, int64_t *size, uint64_t *inode)
{
	int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
	if (fd == -1)
		return errno == EMFILE || errno == ENFILE ? file_no_handles
							  : -1;
	fd = checked(fd, size, inode);
	if (fd != -1 && *size >= 0)
		clear_nonblock(fd);
	return fd;
}

// A link is not followed, and what is not a regular file now is no file
// of the walk: the folder listed it as one, and it has changed since.
int file_open_in(int folder, const char *leaf, int64_t *size, uint64_t *inode)
{
	int fd = openat(folder, leaf,
			O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK |
				O_NOFOLLOW);
	if (fd == -1)
		return errno == EMFILE || errno == ENFILE ? file_no_handles
							  : -1;
	fd = checked(fd, size, inode);
	if (fd != -1 && *size < 0) {
		close(fd);
		return -1;
	}
	if (fd != -1)
		clear_nonblock(fd);
	return fd;
}

char folder_separator()
{
	return '/';
}

// A FIFO opened without waiting reads as ended while no writer has come;
// poll(2) waits for the first, as a blocking open would have.
void file_make_blocking(int fd)
{
	clear_nonblock(fd);
	struct stat st;
	if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
		struct pollfd p = {fd, POLLIN, 0};
		while (poll(&p, 1, -1) == -1 && errno == EINTR)
			;
	}
}

long file_read_at(int fd, unsigned char *buf, size_t n, int64_t offset)
{
	ssize_t got;

	do
		got = pread(fd, buf, n, (off_t)offset);
	while (got == -1 && errno == EINTR);
	return (long)got;
}

// Linux grows the table as handles are opened, and once threads share it
// each growth waits for every CPU to pass a quiescent state, some
// milliseconds, while the other threads' opens wait for it: a run of many
// small files took three times as long. Grown now, with one thread, it
// costs nothing. A table never shrinks, so a handle above the new ones,
// opened and closed again, leaves it grown.
void file_make_room(int n)
{
	for (int fd = 0; fd <= 2; fd++) {
		int high = fcntl(fd, F_DUPFD, n + 3);
		if (high != -1) {
			close(high);
			return;
		}
		if (errno != EBADF)
			return;
	}
}

int file_handles_limit()
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
	    limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1 << 20)
		return 1 << 20;
	return (int)limit.rlim_cur;
}

// A name is bytes: the file system takes them as they are.
long list_name_to_utf8(const char *, size_t, char *, size_t)
{
	return -1;
}

void thread_block_signals()
{
	sigset_t all;
	sigfillset(&all);
	pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// The affinity mask, where there is one (Linux), counts what taskset and
// a container allow; elsewhere the CPUs online.
int cpu_count()
{
#ifdef CPU_COUNT
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
		return CPU_COUNT(&set);
#endif
#ifdef _SC_NPROCESSORS_ONLN
	long n = sysconf(_SC_NPROCESSORS_ONLN);
	if (n > 0)
		return n > 4096 ? 4096 : (int)n;
#endif
	return 1;
}

// The shell has expanded the arguments already, and the terminal needs
// nothing until the key wait.
start_failure platform_start(int *, char ***, const char **)
{
	return start_done;
}
