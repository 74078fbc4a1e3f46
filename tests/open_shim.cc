// A library the tests preload into the program to make a race certain:
// the first open of the name OPEN_SHIM_FIFO finds a FIFO where the file
// was, and the first open of OPEN_SHIM_GONE finds the name removed, as if
// another program had changed the name after a look at it; the first
// open of OPEN_SHIM_SLOW takes 300 ms, long enough for every other thread
// to do whatever it would do meanwhile.
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static std::atomic<bool> fifo_done{false};
static std::atomic<bool> gone_done{false};
static std::atomic<bool> slow_done{false};

static bool first_open_of(const char *path, const char *var,
			  std::atomic<bool> *done)
{
	const char *name = getenv(var);
	return name != nullptr && strcmp(path, name) == 0 &&
	       !done->exchange(true);
}

static void change_name(const char *path)
{
	if (first_open_of(path, "OPEN_SHIM_FIFO", &fifo_done)) {
		unlink(path);
		mkfifo(path, 0644);
	}
	if (first_open_of(path, "OPEN_SHIM_GONE", &gone_done))
		unlink(path);
	if (first_open_of(path, "OPEN_SHIM_SLOW", &slow_done)) {
		struct timespec wait = {0, 300000000L};
		nanosleep(&wait, nullptr);
	}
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
	return real(path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_of(flags, ap);
	va_end(ap);
	change_name(path);
	static open_call *real = (open_call *)dlsym(RTLD_NEXT, "open64");
	return real(path, flags, mode);
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_of(flags, ap);
	va_end(ap);
	change_name(path);
	static openat_call *real = (openat_call *)dlsym(RTLD_NEXT, "openat");
	return real(dir, path, flags, mode);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
