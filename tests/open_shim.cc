// A library the tests preload into the program to make a race certain:
// the first open of the name OPEN_SHIM_FIFO finds a FIFO where the file
// was, and the first open of OPEN_SHIM_GONE finds the name removed, as if
// another program had changed the name after a look at it; the first
// open of OPEN_SHIM_SLOW takes 300 ms, long enough for every other thread
// to do whatever it would do meanwhile.
//
// It also plays two kinds of file. With OPEN_SHIM_NONBLOCK set, a read of
// a regular file whose handle is non-blocking fails with EAGAIN, as a
// driver's file that honours O_NONBLOCK does. With OPEN_SHIM_EIO, the
// first read of that name fails with EIO. The thread that read it is then
// held up for 100 ms at its next call to the shim, and from that call on
// a thread that begins a second open is told of on standard error at the
// exit: one open may have been under way when it learnt of the failure,
// a second was begun after. A program that tells its threads of the
// failure only after it has gone on to other calls shows here.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static std::atomic<bool> fifo_done{false};
static std::atomic<bool> gone_done{false};
static std::atomic<bool> slow_done{false};

// No thread_local here: the shim is loaded into programs built with a
// sanitizer whose runtime is not yet started when they first call it.
static std::atomic<int> eio_fd{-1};
static std::atomic<unsigned long> eio_reader{0};
static std::atomic<bool> eio_known{false};
static std::atomic<int> opened_after{0};
static const int most_threads = 64;
static std::atomic<unsigned long> opener[most_threads];
static std::atomic<int> opens[most_threads];

static bool first_open_of(const char *path, const char *var,
			  std::atomic<bool> *done)
{
	const char *name = getenv(var);
	return name != nullptr && strcmp(path, name) == 0 &&
	       !done->exchange(true);
}

static void sleep_ms(long ms)
{
	struct timespec wait = {0, ms * 1000000L};
	nanosleep(&wait, nullptr);
}

static unsigned long this_thread()
{
	return (unsigned long)pthread_self();
}

// Called first by every call of the shim's.
static void after_failed_read()
{
	unsigned long self = this_thread();
	if (eio_reader.load() == self &&
	    eio_reader.compare_exchange_strong(self, 0)) {
		eio_known.store(true);
		sleep_ms(100);
	}
}

// Counts an open of this thread's once the failure is known.
static void count_open_after()
{
	unsigned long self = this_thread();
	for (int k = 0; k < most_threads; k++) {
		// This thread's slot, or the first free one.
		unsigned long was = 0;
		if (opener[k].compare_exchange_strong(was, self) ||
		    was == self) {
			if (++opens[k] == 2)
				opened_after++;
			return;
		}
	}
}

static void change_name(const char *path)
{
	after_failed_read();
	if (eio_known.load())
		count_open_after();
	if (first_open_of(path, "OPEN_SHIM_FIFO", &fifo_done)) {
		unlink(path);
		mkfifo(path, 0644);
	}
	if (first_open_of(path, "OPEN_SHIM_GONE", &gone_done))
		unlink(path);
	if (first_open_of(path, "OPEN_SHIM_SLOW", &slow_done))
		sleep_ms(300);
}

// Notes the handle of OPEN_SHIM_EIO's name, once opened.
static int opened(const char *path, int fd)
{
	const char *name = getenv("OPEN_SHIM_EIO");
	if (fd != -1 && name != nullptr && strcmp(path, name) == 0)
		eio_fd.store(fd);
	return fd;
}

// The error a read of fd fails with, or 0.
static int read_error(int fd)
{
	after_failed_read();
	int bad = fd;
	if (eio_fd.compare_exchange_strong(bad, -1)) {
		eio_reader.store(this_thread());
		return EIO;
	}
	struct stat st;
	if (getenv("OPEN_SHIM_NONBLOCK") != nullptr &&
	    (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 && fstat(fd, &st) == 0 &&
	    S_ISREG(st.st_mode))
		return EAGAIN;
	return 0;
}

__attribute__((destructor)) static void tell_opens_after()
{
	static const char said[] =
		"open_shim: a thread began a second open after a failed read\n";
	if (opened_after.load() != 0 && write(2, said, sizeof said - 1) < 0)
		return;
}

// The C library names these parameters its own way.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
typedef int open_call(const char *, int, ...);
typedef int openat_call(int, const char *, int, ...);

static mode_t mode_of(int flags, va_list ap)
{
	return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int)
						    : 0;
}

extern "C" int open(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_of(flags, ap);
	va_end(ap);
	change_name(path);
	static open_call *real = (open_call *)dlsym(RTLD_NEXT, "open");
	return opened(path, real(path, flags, mode));
}

extern "C" int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_of(flags, ap);
	va_end(ap);
	change_name(path);
	static open_call *real = (open_call *)dlsym(RTLD_NEXT, "open64");
	return opened(path, real(path, flags, mode));
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_of(flags, ap);
	va_end(ap);
	change_name(path);
	static openat_call *real = (openat_call *)dlsym(RTLD_NEXT, "openat");
	return opened(path, real(dir, path, flags, mode));
}

typedef ssize_t read_call(int, void *, size_t);
typedef ssize_t pread_call(int, void *, size_t, off_t);
typedef int close_call(int);

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
	static read_call *real = (read_call *)dlsym(RTLD_NEXT, "read");
	int e = read_error(fd);
	if (e != 0) {
		errno = e;
		return -1;
	}
	return real(fd, buf, n);
}

extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
	static pread_call *real = (pread_call *)dlsym(RTLD_NEXT, "pread");
	int e = read_error(fd);
	if (e != 0) {
		errno = e;
		return -1;
	}
	return real(fd, buf, n, at);
}

extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t at)
{
	static pread_call *real = (pread_call *)dlsym(RTLD_NEXT, "pread64");
	int e = read_error(fd);
	if (e != 0) {
		errno = e;
		return -1;
	}
	return real(fd, buf, n, at);
}

extern "C" int close(int fd)
{
	static close_call *real = (close_call *)dlsym(RTLD_NEXT, "close");
	after_failed_read();
	return real(fd);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
