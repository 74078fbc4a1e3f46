// A library the tests preload into the program to make a race certain:
// the first open of the name OPEN_SHIM_FIFO finds a FIFO where the file
// was, and the first open of OPEN_SHIM_GONE finds the name removed, as if
// another program had changed the name after a look at it; the first
// open of OPEN_SHIM_SLOW takes 300 ms, and so does its first look
// (stat), long enough for every other thread to do whatever it would do
// meanwhile.
//
// It also plays two kinds of file. With OPEN_SHIM_NONBLOCK set, a read of
// a regular file whose handle is non-blocking fails with EAGAIN, as a
// driver's file that honours O_NONBLOCK does. With OPEN_SHIM_EIO, the
// first read of that name (of each, for names separated by colons) fails
// with EIO, a folder's getdents64(2) too; with OPEN_SHIM_EIO_LATER, the
// second. The thread that read it
// is then held up for 100 ms at its next call to the shim, and from that
// call on a thread that begins a second open is told of on standard
// error at the exit: one open may have been under way when it learnt of
// the failure, a second was begun after. A program that tells its
// threads of the failure only after it has gone on to other calls shows
// here.
//
// These hold for reads through io_uring too: the shim maps each ring the
// program sets up a second time, turns a read it fails into a NOP and
// gives that NOP's completion the read's error. With OPEN_SHIM_REVERSE
// set, the reads end out of order: the completions the kernel has posted
// are reversed at each io_uring_enter, and every second read tried
// without waiting (RWF_NOWAIT) would have had to wait; with
// OPEN_SHIM_COLD set, every such read would, as on files not in memory.
// With
// OPEN_SHIM_TELL_RINGS set, it tells at the exit how many rings were set
// up.
//
// It also plays a sandbox: with OPEN_SHIM_ENTER set to EAGAIN, EINTR or
// EBUSY, every io_uring_enter fails with that error, as a seccomp filter
// can make it; with OPEN_SHIM_REFUSE set to EPERM or ENOSYS, so do
// io_uring_setup and preadv2, as a policy older than them answers.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static std::atomic<bool> fifo_done{false};
static std::atomic<bool> gone_done{false};
static std::atomic<bool> slow_done{false};

// No thread_local here: the shim is loaded into programs built with a
// sanitizer whose runtime is not yet started when they first call it.
static const int most_eio = 4;
static std::atomic<int> eio_fd[most_eio];
static std::atomic<unsigned long> eio_reader{0};
static std::atomic<bool> eio_known{false};
static std::atomic<int> opened_after{0};
static std::atomic<int> rings_set_up{0};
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

// Of the name path within the folder dir, as openat(2) takes it.
static void change_name(int dir, const char *path)
{
	after_failed_read();
	if (eio_known.load())
		count_open_after();
	if (first_open_of(path, "OPEN_SHIM_FIFO", &fifo_done)) {
		unlinkat(dir, path, 0);
		mkfifoat(dir, path, 0644);
	}
	if (first_open_of(path, "OPEN_SHIM_GONE", &gone_done))
		unlinkat(dir, path, 0);
	if (first_open_of(path, "OPEN_SHIM_SLOW", &slow_done))
		sleep_ms(300);
}

// With OPEN_SHIM_EIO_LATER, the second read of that name fails with EIO,
// as a list's may part way; the names before it are still opened.
static std::atomic<int> later_fd{0};
static std::atomic<int> later_reads{0};

// Notes the handle of a name in OPEN_SHIM_EIO, names separated by colons,
// once opened.
static int opened(const char *path, int fd)
{
	const char *later = getenv("OPEN_SHIM_EIO_LATER");
	if (fd != -1 && later != nullptr && strcmp(later, path) == 0)
		later_fd.store(fd + 1);
	const char *names = getenv("OPEN_SHIM_EIO");
	size_t n = strlen(path);
	for (int k = 0; fd != -1 && names != nullptr && k < most_eio; k++) {
		const char *end = strchr(names, ':');
		size_t len =
			end != nullptr ? (size_t)(end - names) : strlen(names);
		if (len == n && strncmp(names, path, n) == 0) {
			eio_fd[k].store(fd + 1);
			break;
		}
		names = end != nullptr ? end + 1 : nullptr;
	}
	return fd;
}

// The error a read of fd is to fail with, or 0.
static int forced_error(int fd)
{
	if (later_fd.load() == fd + 1 && ++later_reads == 2)
		return EIO;
	for (std::atomic<int> &e : eio_fd) {
		int bad = fd + 1;
		if (e.compare_exchange_strong(bad, 0))
			return EIO;
	}
	struct stat st;
	if (getenv("OPEN_SHIM_NONBLOCK") != nullptr &&
	    (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 && fstat(fd, &st) == 0 &&
	    S_ISREG(st.st_mode))
		return EAGAIN;
	return 0;
}

// The same for a read the program makes now, in this thread.
static int read_error(int fd)
{
	after_failed_read();
	// A list's failure stops no open: the names before it are counted.
	bool list = later_fd.load() == fd + 1;
	int e = forced_error(fd);
	if (e == EIO && !list)
		eio_reader.store(this_thread());
	return e;
}

// A ring of the program's, as the shim maps it.
struct shim_ring {
	std::atomic<int> fd_1; // its handle plus one; 0: a free entry
	unsigned *sq_head;
	unsigned *sq_tail;
	unsigned sq_mask;
	unsigned *sq_array;
	io_uring_sqe *sqes;
	unsigned *cq_head;
	unsigned *cq_tail;
	unsigned cq_mask;
	io_uring_cqe *cqes;
	int forced[64]; // by user_data: the error a NOP stands for
};
static shim_ring rings[64];

static shim_ring *ring_of(int fd)
{
	for (shim_ring &r : rings)
		if (r.fd_1.load() == fd + 1)
			return &r;
	return nullptr;
}

static void *map(int fd, size_t size, off_t what)
{
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
		       what);
	return p == MAP_FAILED ? nullptr : p;
}

static void ring_set_up(int fd, const io_uring_params *p)
{
	rings_set_up++;
	char *sq = (char *)map(fd, p->sq_off.array + p->sq_entries * 4,
			       IORING_OFF_SQ_RING);
	char *cq = (char *)map(
		fd, p->cq_off.cqes + p->cq_entries * sizeof(io_uring_cqe),
		IORING_OFF_CQ_RING);
	void *sqes =
		map(fd, p->sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES);
	if (sq == nullptr || cq == nullptr || sqes == nullptr)
		abort();
	for (shim_ring &r : rings) {
		int free = 0;
		if (!r.fd_1.compare_exchange_strong(free, -1))
			continue;
		r.sq_head = (unsigned *)(sq + p->sq_off.head);
		r.sq_tail = (unsigned *)(sq + p->sq_off.tail);
		r.sq_mask = *(unsigned *)(sq + p->sq_off.ring_mask);
		r.sq_array = (unsigned *)(sq + p->sq_off.array);
		r.sqes = (io_uring_sqe *)sqes;
		r.cq_head = (unsigned *)(cq + p->cq_off.head);
		r.cq_tail = (unsigned *)(cq + p->cq_off.tail);
		r.cq_mask = *(unsigned *)(cq + p->cq_off.ring_mask);
		r.cqes = (io_uring_cqe *)(cq + p->cq_off.cqes);
		memset(r.forced, 0, sizeof r.forced);
		r.fd_1.store(fd + 1);
		return;
	}
	abort();
}

// Before the kernel takes the reads to submit: a read to fail becomes a
// NOP that stands for its error.
static void before_enter(int fd, unsigned submit)
{
	shim_ring *r = ring_of(fd);
	if (r == nullptr)
		return;
	unsigned head = __atomic_load_n(r->sq_head, __ATOMIC_ACQUIRE);
	unsigned tail = __atomic_load_n(r->sq_tail, __ATOMIC_ACQUIRE);
	for (unsigned i = 0; i < submit && head + i != tail; i++) {
		io_uring_sqe *e =
			&r->sqes[r->sq_array[(head + i) & r->sq_mask]];
		if (e->opcode != IORING_OP_READ || e->user_data >= 64)
			continue;
		int error = forced_error(e->fd);
		if (error == 0)
			continue;
		uint64_t k = e->user_data;
		memset(e, 0, sizeof *e);
		e->opcode = IORING_OP_NOP;
		e->user_data = k;
		r->forced[k] = -error;
	}
}

// After: each NOP's completion takes its read's error, and with
// OPEN_SHIM_REVERSE the completions not yet taken are reversed.
static void after_enter(int fd)
{
	shim_ring *r = ring_of(fd);
	if (r == nullptr)
		return;
	unsigned head = __atomic_load_n(r->cq_head, __ATOMIC_ACQUIRE);
	unsigned tail = __atomic_load_n(r->cq_tail, __ATOMIC_ACQUIRE);
	for (unsigned i = head; i != tail; i++) {
		io_uring_cqe *c = &r->cqes[i & r->cq_mask];
		if (c->user_data >= 64 || r->forced[c->user_data] == 0)
			continue;
		c->res = r->forced[c->user_data];
		r->forced[c->user_data] = 0;
		if (c->res == -EIO)
			eio_reader.store(this_thread());
	}
	if (getenv("OPEN_SHIM_REVERSE") == nullptr)
		return;
	for (unsigned i = head, j = tail - 1; i != tail && i != j && i != j + 1;
	     i++, j--) {
		io_uring_cqe t = r->cqes[i & r->cq_mask];
		r->cqes[i & r->cq_mask] = r->cqes[j & r->cq_mask];
		r->cqes[j & r->cq_mask] = t;
	}
}

__attribute__((destructor)) static void tell_opens_after()
{
	if (getenv("OPEN_SHIM_TELL_RINGS") != nullptr) {
		char said[64];
		int n = snprintf(said, sizeof said, "open_shim: %d rings\n",
				 rings_set_up.load());
		if (write(2, said, (size_t)n) < 0)
			return;
	}
	static const char said[] =
		"open_shim: a thread began a second open after a failed read\n";
	if (opened_after.load() != 0 && write(2, said, sizeof said - 1) < 0)
		return;
}

// The C library's own function of that name. Not a static set on first
// use: its guard, when threads meet on it, waits with syscall(), which
// the shim stands for too, and the first calls of several threads at once
// went round through it until the stack ran out.
template <typename F>
static F *next_call(std::atomic<F *> *next, const char *name)
{
	F *f = next->load(std::memory_order_acquire);
	if (f == nullptr) {
		f = (F *)dlsym(RTLD_NEXT, name);
		next->store(f, std::memory_order_release);
	}
	return f;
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
	change_name(AT_FDCWD, path);
	static std::atomic<open_call *> next{nullptr};
	open_call *real = next_call(&next, "open");
	return opened(path, real(path, flags, mode));
}

extern "C" int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_of(flags, ap);
	va_end(ap);
	change_name(AT_FDCWD, path);
	static std::atomic<open_call *> next{nullptr};
	open_call *real = next_call(&next, "open64");
	return opened(path, real(path, flags, mode));
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_of(flags, ap);
	va_end(ap);
	change_name(dir, path);
	static std::atomic<openat_call *> next{nullptr};
	openat_call *real = next_call(&next, "openat");
	return opened(path, real(dir, path, flags, mode));
}

extern "C" int openat64(int dir, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_of(flags, ap);
	va_end(ap);
	change_name(dir, path);
	static std::atomic<openat_call *> next{nullptr};
	openat_call *real = next_call(&next, "openat64");
	return opened(path, real(dir, path, flags, mode));
}

// The look at a name, under either of the C library's names for it: its
// first, of OPEN_SHIM_SLOW, takes 300 ms.
typedef int stat_call(const char *, struct stat *);
typedef int stat64_call(const char *, struct stat64 *);
static std::atomic<bool> slow_look_done{false};

static void look_at(const char *path)
{
	if (first_open_of(path, "OPEN_SHIM_SLOW", &slow_look_done))
		sleep_ms(300);
}

extern "C" int stat(const char *path, struct stat *st) noexcept
{
	look_at(path);
	static std::atomic<stat_call *> next{nullptr};
	return next_call(&next, "stat")(path, st);
}

extern "C" int stat64(const char *path, struct stat64 *st) noexcept
{
	look_at(path);
	static std::atomic<stat64_call *> next{nullptr};
	return next_call(&next, "stat64")(path, st);
}

typedef ssize_t read_call(int, void *, size_t);
typedef ssize_t pread_call(int, void *, size_t, off_t);
typedef int close_call(int);

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
	static std::atomic<read_call *> next{nullptr};
	read_call *real = next_call(&next, "read");
	int e = read_error(fd);
	if (e != 0) {
		errno = e;
		return -1;
	}
	return real(fd, buf, n);
}

extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
	static std::atomic<pread_call *> next{nullptr};
	pread_call *real = next_call(&next, "pread");
	int e = read_error(fd);
	if (e != 0) {
		errno = e;
		return -1;
	}
	return real(fd, buf, n, at);
}

extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t at)
{
	static std::atomic<pread_call *> next{nullptr};
	pread_call *real = next_call(&next, "pread64");
	int e = read_error(fd);
	if (e != 0) {
		errno = e;
		return -1;
	}
	return real(fd, buf, n, at);
}

// The error that the variable var names, 0 when it is unset.
static int played_error(const char *var)
{
	const char *name = getenv(var);
	static const struct {
		const char *name;
		int e;
	} errors[] = {{"EAGAIN", EAGAIN},
		      {"EINTR", EINTR},
		      {"EBUSY", EBUSY},
		      {"EPERM", EPERM},
		      {"ENOSYS", ENOSYS}};
	for (const auto &e : errors)
		if (name != nullptr && strcmp(name, e.name) == 0)
			return e.e;
	if (name != nullptr)
		abort();
	return 0;
}

typedef ssize_t preadv2_call(int, const struct iovec *, int, off_t, int);
static std::atomic<int> tries_without_waiting{0};

static ssize_t shim_preadv2(std::atomic<preadv2_call *> *next,
			    const char *which, int fd, const struct iovec *v,
			    int n, off_t at, int flags)
{
	int e = played_error("OPEN_SHIM_REFUSE");
	if (e == 0)
		e = read_error(fd);
	if (e == 0 && (flags & RWF_NOWAIT) != 0 &&
	    (getenv("OPEN_SHIM_COLD") != nullptr ||
	     (getenv("OPEN_SHIM_REVERSE") != nullptr &&
	      tries_without_waiting++ % 2 == 0)))
		e = EAGAIN;
	if (e != 0) {
		errno = e;
		return -1;
	}
	return next_call(next, which)(fd, v, n, at, flags);
}

extern "C" ssize_t preadv2(int fd, const struct iovec *v, int n, off_t at,
			   int flags)
{
	static std::atomic<preadv2_call *> next{nullptr};
	return shim_preadv2(&next, "preadv2", fd, v, n, at, flags);
}

extern "C" ssize_t preadv64v2(int fd, const struct iovec *v, int n, off_t at,
			      int flags)
{
	static std::atomic<preadv2_call *> next{nullptr};
	return shim_preadv2(&next, "preadv64v2", fd, v, n, at, flags);
}

typedef long syscall_call(long, ...);

extern "C" long syscall(long number, ...)
{
	va_list ap;
	va_start(ap, number);
	long a[6];
	for (long &arg : a)
		arg = va_arg(ap, long);
	va_end(ap);
	static std::atomic<syscall_call *> next{nullptr};
	syscall_call *real = next_call(&next, "syscall");
	int played = number == __NR_io_uring_enter
			     ? played_error("OPEN_SHIM_ENTER")
		     : number == __NR_io_uring_setup
			     ? played_error("OPEN_SHIM_REFUSE")
			     : 0;
	if (played != 0) {
		errno = played;
		return -1;
	}
	// A folder named in OPEN_SHIM_EIO fails its first read too.
	if (number == __NR_getdents64)
		played = forced_error((int)a[0]);
	if (played != 0) {
		errno = played;
		return -1;
	}
	if (number == __NR_io_uring_enter)
		before_enter((int)a[0], (unsigned)a[1]);
	long got = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
	int e = errno;
	if (number == __NR_io_uring_setup && got >= 0)
		ring_set_up((int)got, (const io_uring_params *)a[1]);
	if (number == __NR_io_uring_enter)
		after_enter((int)a[0]);
	errno = e;
	return got;
}

extern "C" int close(int fd)
{
	static std::atomic<close_call *> next{nullptr};
	close_call *real = next_call(&next, "close");
	after_failed_read();
	return real(fd);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
