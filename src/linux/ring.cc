// io_uring through the kernel's own interface: three system calls and
// three maps (ring.h).
#include "ring.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// The system calls through syscall(), as the C library has no wrapper of
// its own, each failure as -errno.
static int sys_enter(int fd, unsigned submit, unsigned wait)
{
	long got = syscall(__NR_io_uring_enter, fd, submit, wait,
			   wait > 0 ? IORING_ENTER_GETEVENTS : 0, nullptr, 0);
	return got < 0 ? -errno : (int)got;
}

static int sys_register(int fd, unsigned what, const void *arg, unsigned n)
{
	long got = syscall(__NR_io_uring_register, fd, what, arg, n);
	return got < 0 ? -errno : (int)got;
}

static void *map(int fd, size_t size, off_t what)
{
	return mmap(nullptr, size, PROT_READ | PROT_WRITE,
		    MAP_SHARED | MAP_POPULATE, fd, what);
}

int ring_setup(ring *r, unsigned entries)
{
	io_uring_params p;
	memset(&p, 0, sizeof p);
	int fd = (int)syscall(__NR_io_uring_setup, entries, &p);
	if (fd < 0)
		return -errno;
	size_t sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
	size_t cq_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
	size_t sqes_size = p.sq_entries * sizeof(io_uring_sqe);
	void *sq = map(fd, sq_size, IORING_OFF_SQ_RING);
	void *cq = map(fd, cq_size, IORING_OFF_CQ_RING);
	void *sqes = map(fd, sqes_size, IORING_OFF_SQES);
	if (sq == MAP_FAILED || cq == MAP_FAILED || sqes == MAP_FAILED) {
		int e = errno;
		if (sq != MAP_FAILED)
			munmap(sq, sq_size);
		if (cq != MAP_FAILED)
			munmap(cq, cq_size);
		if (sqes != MAP_FAILED)
			munmap(sqes, sqes_size);
		close(fd);
		return -e;
	}
	char *s = (char *)sq;
	char *c = (char *)cq;
	r->fd = fd;
	r->sq_head = (unsigned *)(s + p.sq_off.head);
	r->sq_tail = (unsigned *)(s + p.sq_off.tail);
	r->sq_mask = *(unsigned *)(s + p.sq_off.ring_mask);
	r->sq_entries = p.sq_entries;
	r->sq_array = (unsigned *)(s + p.sq_off.array);
	r->sqes = (io_uring_sqe *)sqes;
	r->filled = 0;
	r->cq_head = (unsigned *)(c + p.cq_off.head);
	r->cq_tail = (unsigned *)(c + p.cq_off.tail);
	r->cq_mask = *(unsigned *)(c + p.cq_off.ring_mask);
	r->cqes = (io_uring_cqe *)(c + p.cq_off.cqes);
	r->sq_map = sq;
	r->sq_size = sq_size;
	r->cq_map = cq;
	r->cq_size = cq_size;
	r->sqes_size = sqes_size;
	return 0;
}

void ring_teardown(ring *r)
{
	munmap(r->sqes, r->sqes_size);
	munmap(r->cq_map, r->cq_size);
	munmap(r->sq_map, r->sq_size);
	close(r->fd);
	r->fd = -1;
}

int ring_bound_helpers(ring *r, unsigned bounded, unsigned unbounded)
{
	unsigned helpers[2] = {bounded, unbounded};
	return sys_register(r->fd, IORING_REGISTER_IOWQ_MAX_WORKERS, helpers,
			    2);
}

io_uring_sqe *ring_entry(ring *r, uint64_t user_data)
{
	unsigned tail = *r->sq_tail + r->filled;
	if (tail - __atomic_load_n(r->sq_head, __ATOMIC_ACQUIRE) >=
	    r->sq_entries)
		return nullptr;
	unsigned at = tail & r->sq_mask;
	io_uring_sqe *e = &r->sqes[at];
	memset(e, 0, sizeof *e);
	e->user_data = user_data;
	r->sq_array[at] = at;
	r->filled++;
	return e;
}

void ring_fill_read(io_uring_sqe *e, int fd, void *buf, unsigned n,
		    uint64_t offset)
{
	e->opcode = IORING_OP_READ;
	e->fd = fd;
	e->addr = (uint64_t)(uintptr_t)buf;
	e->len = n;
	e->off = offset;
}

void ring_fill_read_fixed(io_uring_sqe *e, unsigned slot, void *buf, unsigned n,
			  uint64_t offset)
{
	ring_fill_read(e, (int)slot, buf, n, offset);
	e->flags |= IOSQE_FIXED_FILE;
}

void ring_fill_openat(io_uring_sqe *e, int dir, const char *path, int flags)
{
	e->opcode = IORING_OP_OPENAT;
	e->fd = dir;
	e->addr = (uint64_t)(uintptr_t)path;
	e->open_flags = (uint32_t)flags;
}

// The kernel takes a slot as its number plus one, 0 being no slot.
void ring_fill_openat_direct(io_uring_sqe *e, int dir, const char *path,
			     int flags, unsigned slot)
{
	ring_fill_openat(e, dir, path, flags);
	e->file_index = slot + 1;
}

void ring_fill_statx(io_uring_sqe *e, int dir, const char *path, int flags,
		     unsigned mask, struct statx *out)
{
	e->opcode = IORING_OP_STATX;
	e->fd = dir;
	e->addr = (uint64_t)(uintptr_t)path;
	e->len = mask;
	e->off = (uint64_t)(uintptr_t)out;
	e->statx_flags = (uint32_t)flags;
}

void ring_fill_close(io_uring_sqe *e, int fd)
{
	e->opcode = IORING_OP_CLOSE;
	e->fd = fd;
}

void ring_fill_close_direct(io_uring_sqe *e, unsigned slot)
{
	ring_fill_close(e, 0);
	e->file_index = slot + 1;
}

void ring_link(io_uring_sqe *e)
{
	e->flags |= IOSQE_IO_LINK;
}

int ring_enter(ring *r, unsigned wait)
{
	unsigned tail = *r->sq_tail + r->filled;
	r->filled = 0;
	__atomic_store_n(r->sq_tail, tail, __ATOMIC_RELEASE);
	unsigned given = tail - __atomic_load_n(r->sq_head, __ATOMIC_ACQUIRE);
	return sys_enter(r->fd, given, wait);
}

unsigned ring_withdraw(ring *r)
{
	unsigned taken = __atomic_load_n(r->sq_head, __ATOMIC_ACQUIRE);
	unsigned dropped = *r->sq_tail + r->filled - taken;
	r->filled = 0;
	__atomic_store_n(r->sq_tail, taken, __ATOMIC_RELEASE);
	return dropped;
}

unsigned ring_posted(const ring *r)
{
	return __atomic_load_n(r->cq_tail, __ATOMIC_ACQUIRE) - *r->cq_head;
}

int ring_wait(ring *r)
{
	if (ring_posted(r) > 0)
		return 0;
	int got = sys_enter(r->fd, 0, 1);
	return got < 0 ? got : 0;
}

unsigned ring_reap(ring *r, io_uring_cqe out[], unsigned most)
{
	unsigned head = *r->cq_head;
	unsigned tail = __atomic_load_n(r->cq_tail, __ATOMIC_ACQUIRE);
	unsigned n = 0;
	for (; head != tail && n < most; head++)
		out[n++] = r->cqes[head & r->cq_mask];
	__atomic_store_n(r->cq_head, head, __ATOMIC_RELEASE);
	return n;
}

int ring_register_table(ring *r, unsigned slots)
{
	if (slots > ring_most_slots)
		return -EINVAL;
	int empty[ring_most_slots];
	for (unsigned i = 0; i < slots; i++)
		empty[i] = -1;
	return sys_register(r->fd, IORING_REGISTER_FILES, empty, slots);
}

int ring_update_table(ring *r, unsigned slot, const int fds[], unsigned n)
{
	io_uring_files_update u;
	memset(&u, 0, sizeof u);
	u.offset = slot;
	u.fds = (uint64_t)(uintptr_t)fds;
	return sys_register(r->fd, IORING_REGISTER_FILES_UPDATE, &u, n);
}
