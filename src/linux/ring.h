// io_uring through the kernel's own interface: a ring's setup and teardown,
// its submission entries filled, given to the kernel and waited for, its
// completions taken, and its table of registered files. Each call tells
// what the kernel said; what to do about it is the caller's.
#ifndef LINECOUNT_LINUX_RING_H
#define LINECOUNT_LINUX_RING_H

#include <linux/io_uring.h>
#include <stddef.h>
#include <stdint.h>

struct statx;

// A ring: the kernel's two queues as mapped, and how many entries are
// filled that the kernel has not been given yet.
struct ring {
	int fd;
	unsigned *sq_head;
	unsigned *sq_tail;
	unsigned sq_mask;
	unsigned sq_entries;
	unsigned *sq_array;
	io_uring_sqe *sqes;
	unsigned filled;
	unsigned *cq_head;
	unsigned *cq_tail;
	unsigned cq_mask;
	io_uring_cqe *cqes;
	void *sq_map;
	size_t sq_size;
	void *cq_map;
	size_t cq_size;
	size_t sqes_size;
};

// Sets up r with room for at least entries submissions at once. Returns
// 0, or the kernel's error as a negative errno, with nothing held:
// -ENOSYS where it has no io_uring, -EPERM where a policy refuses it.
int ring_setup(ring *r, unsigned entries);

// Unmaps r and closes it, which also ends its table of files. The
// kernel may still write a buffer of a request in flight: end a ring
// with none.
void ring_teardown(ring *r);

// Bounds the kernel's helper threads of r: those for regular files and
// block devices, and those for anything else. Returns 0 or -errno.
int ring_bound_helpers(ring *r, unsigned bounded, unsigned unbounded);

// The next submission entry, cleared and carrying user_data to its
// completion, or nullptr when every entry is filled or given to the
// kernel and not yet taken. It goes to the kernel at the next
// ring_enter().
io_uring_sqe *ring_entry(ring *r, uint64_t user_data);

// The filling of an entry from ring_entry(): a read of n bytes at offset,
// of a handle or of a slot of the registered table. A completion's res
// is what read(2) would return, a failure as -errno.
void ring_fill_read(io_uring_sqe *e, int fd, void *buf, unsigned n,
		    uint64_t offset);
void ring_fill_read_fixed(io_uring_sqe *e, unsigned slot, void *buf, unsigned n,
			  uint64_t offset);

// openat(2) of path in folder dir (or AT_FDCWD), with flags; res is the
// new handle. Into a slot of the registered table instead, res is 0: the
// file is in no table of the process, so O_CLOEXEC is refused (-EINVAL).
void ring_fill_openat(io_uring_sqe *e, int dir, const char *path, int flags);
void ring_fill_openat_direct(io_uring_sqe *e, int dir, const char *path,
			     int flags, unsigned slot);

// statx(2) of path in folder dir into *out; res is 0.
void ring_fill_statx(io_uring_sqe *e, int dir, const char *path, int flags,
		     unsigned mask, struct statx *out);

// close(2) of a handle, or the emptying of a slot; res is 0.
void ring_fill_close(io_uring_sqe *e, int fd);
void ring_fill_close_direct(io_uring_sqe *e, unsigned slot);

// Links e to the entry filled after it: that one starts once e has ended,
// and ends with -ECANCELED where e failed or read less than it asked.
void ring_link(io_uring_sqe *e);

// Gives the kernel the entries filled, and any it was given before and
// did not take, and waits until wait completions are posted. Returns how
// many entries it took, or -errno: -EINTR, -EAGAIN or -EBUSY (take the
// completions first) for a moment, or a refusal. It waits only once it
// has taken every entry.
int ring_enter(ring *r, unsigned wait);

// Drops the entries filled or given that the kernel has not taken.
// Returns how many.
unsigned ring_withdraw(ring *r);

// How many completions are posted and not yet taken.
unsigned ring_posted(const ring *r);

// Returns 0 once a completion is posted, waiting in one io_uring_enter(2)
// where none is yet; gives the kernel no entry. Or -errno, with none
// posted.
int ring_wait(ring *r);

// Takes up to most of the completions posted, oldest first, into out.
// Returns how many.
unsigned ring_reap(ring *r, io_uring_cqe out[], unsigned most);

// The most slots of a registered table: its empty entries are made on
// the stack.
constexpr unsigned ring_most_slots = 1024;

// Registers r's table of files, of slots empty slots, for the direct
// opens. Returns 0 or -errno: -EMFILE beyond the process's limit on
// handles, -EBUSY where r has a table, -EINVAL beyond ring_most_slots.
int ring_register_table(ring *r, unsigned slots);

// Puts fds[0, n) in r's table from slot on, each a reference of the
// kernel's own, so that the caller may close its handle; -1 empties a
// slot. Returns how many slots it set, or -errno.
int ring_update_table(ring *r, unsigned slot, const int fds[], unsigned n);

#endif
