// Linux's batched reads: each read of a worker's batch first tried
// without waiting, which starts its read-ahead, and those that would wait
// made in turn; once reads have waited, a batch as one io_uring
// submission, where the kernel allows it. The policy is here, the ring's
// calls in ring.h.
#include "platform.h"
#include "ring.h"

#include <atomic>
#include <cerrno>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// Room for the largest batch in flight at once.
static const unsigned ring_entries = batch_most_reads;

// A read the kernel cannot make at once without a thread of its own (a
// filesystem without asynchronous buffered reads) gets one: a few a ring
// are enough to keep the disk busy, and bound them.
static const unsigned most_ring_helpers = 4;

enum ring_state : unsigned char {
	ring_untried,
	ring_ready,
	ring_refused
};

enum read_state : unsigned char {
	read_ended,
	read_in_ring,
	read_in_turn
};

// A reader's batch: its reads in the order they go to the disk, and which
// have ended and not been told of yet, the failed ones on top.
struct batch {
	ring q;
	ring_state q_state;
	int n;
	int order[ring_entries];
	read_state state[ring_entries];
	int ended[ring_entries];
	int n_ended;
	int in_ring;
	int waited;    // reads that did not end at once
	bool trying;   // without the ring: each read is tried without waiting
	int try_next;  // the next position in order to try
	int turn_next; // the next position in order to look for a read in turn
};

static batch batches[batch_most_readers];
static bool rings_allowed = true;
// Set, for the rest of the run, by the reader that finds the rings
// failing to take or to wait for reads, as a seccomp policy can make
// io_uring_enter(2) fail every time; and by the one that finds
// preadv2(2) not allowed, as a policy older than the call refuses it.
// Without the rings each batch is tried without waiting; without that
// too, there are no batches, and each file is read as one thread reads
// it.
static std::atomic<bool> rings_failing{false};
static std::atomic<bool> nowait_refused{false};
// Set by the reader whose read tried without waiting would have waited,
// its data not in memory, or could not be tried so: until then there are
// no rings. Setting up a ring, its mappings and its helpers costs as much
// as counting a few dozen small files, at each worker at once, and a run
// over files in memory gains nothing by it; the try also starts the
// read-ahead.
static std::atomic<bool> reads_have_waited{false};

bool reads_setup(bool ring)
{
	rings_allowed = ring;
	rings_failing.store(false);
	nowait_refused.store(false);
	reads_have_waited.store(false);
	return true;
}

// Whether io_uring_enter(2) failed for a moment only: interrupted, short
// of memory, or with completions to take first. Tried again that many
// times in a row at most, then the rings are taken for failing.
static bool enter_may_pass(int e)
{
	return e == EINTR || e == EAGAIN || e == EBUSY;
}
static const int most_enter_tries = 16;

static void pause_briefly()
{
	struct timespec wait = {0, 1000000};
	nanosleep(&wait, nullptr);
}

// Sets up a ring, or returns false, with nothing held, when the kernel
// has no io_uring or refuses it (a container's policy, io_uring_disabled).
static bool start_ring(ring *q)
{
	if (ring_setup(q, ring_entries) < 0)
		return false;
	ring_bound_helpers(q, most_ring_helpers, most_ring_helpers);
	return true;
}

static long read_whole(const block_read *f)
{
	ssize_t got;
	do
		got = pread(f->fd, f->buf, f->n, 0);
	while (got == -1 && errno == EINTR);
	return (long)got;
}

// A read that the ring could not make, rather than a read that failed:
// it is made again in turn.
static bool not_made_by_ring(int res)
{
	return res == -EINVAL || res == -EOPNOTSUPP || res == -EAGAIN ||
	       res == -EINTR || res == -ECANCELED;
}

// Waits for the ring to end a read. Nothing to give up on here: the reads
// in flight own their buffers until they end, and the kernel posts their
// ends whether or not the wait is allowed. Where it keeps failing, the
// ring is looked at every millisecond rather than spun on, and the next
// batches are read without it.
static void wait_for_end(ring *q)
{
	for (int refused = 0; ring_posted(q) == 0;) {
		int e = ring_wait(q);
		if (e < 0 &&
		    (!enter_may_pass(-e) || ++refused >= most_enter_tries)) {
			rings_failing.store(true, std::memory_order_relaxed);
			pause_briefly();
		}
	}
}

// Takes what the ring has ended; waits for one when wait and none has.
// A failure is told before the reads that ended beside it, so that the
// other workers learn of it at once.
static void reap(batch *b, block_read r[], bool wait)
{
	if (wait)
		wait_for_end(&b->q);
	io_uring_cqe ends[ring_entries];
	unsigned n = ring_reap(&b->q, ends, ring_entries);
	int failed[ring_entries];
	int n_failed = 0;
	for (unsigned i = 0; i < n; i++) {
		const io_uring_cqe *e = &ends[i];
		int k = (int)e->user_data;
		b->in_ring--;
		if (not_made_by_ring(e->res)) {
			b->state[k] = read_in_turn;
			continue;
		}
		r[k].got = e->res < 0 ? -1 : e->res;
		b->state[k] = read_ended;
		if (e->res < 0)
			failed[n_failed++] = k;
		else
			b->ended[b->n_ended++] = k;
	}
	while (n_failed > 0)
		b->ended[b->n_ended++] = failed[--n_failed];
}

// Gives the reads to the ring in the batch's order, as one submission.
// Returns false when the kernel took none of them. The ring has room for
// them all: it is empty between batches.
static bool submit(batch *b, block_read r[])
{
	ring *q = &b->q;
	for (int i = 0; i < b->n; i++) {
		int k = b->order[i];
		io_uring_sqe *e = ring_entry(q, (uint64_t)k);
		ring_fill_read(e, r[k].fd, r[k].buf, (unsigned)r[k].n, 0);
		b->state[k] = read_in_ring;
	}
	int left = b->n;
	for (int failed = 0; left > 0;) {
		int took = ring_enter(q, 0);
		if (took > 0) {
			left -= took;
			b->in_ring += took;
			failed = 0;
			continue;
		}
		if (took < 0 && enter_may_pass(-took) &&
		    ++failed < most_enter_tries) {
			reap(b, r, false);
			continue;
		}
		rings_failing.store(true, std::memory_order_relaxed);
		break;
	}
	// A read of what is in memory ends in the submission.
	reap(b, r, false);
	b->waited = b->in_ring;
	if (left == 0)
		return true;
	// What the kernel did not take is withdrawn and read in turn.
	ring_withdraw(q);
	for (int i = b->n - left; i < b->n; i++)
		b->state[b->order[i]] = read_in_turn;
	return left < b->n;
}

// A read tried without waiting: one in memory ends now, and one that is
// not starts its read-ahead and is made in turn, later. Returns whether
// it ended.
static bool try_read(batch *b, block_read *f, int k)
{
	if (nowait_refused.load(std::memory_order_relaxed)) {
		b->state[k] = read_in_turn;
		return false;
	}
	struct iovec v = {f->buf, f->n};
	ssize_t got;
	do
		got = preadv2(f->fd, &v, 1, 0, RWF_NOWAIT);
	while (got == -1 && errno == EINTR);
	// Not allowed, rather than a read that failed: the read in turn
	// tells which, and no other is tried so.
	if (got == -1 &&
	    (errno == EPERM || errno == EACCES || errno == ENOSYS)) {
		nowait_refused.store(true, std::memory_order_relaxed);
		b->state[k] = read_in_turn;
		return false;
	}
	if (got == -1 && (errno == EAGAIN || errno == EOPNOTSUPP))
		reads_have_waited.store(true, std::memory_order_relaxed);
	if (got == -1 &&
	    (errno == EAGAIN || errno == EOPNOTSUPP || errno == EINVAL)) {
		b->state[k] = read_in_turn;
		b->waited++;
		return false;
	}
	f->got = got < 0 ? -1 : (long)got;
	b->state[k] = read_ended;
	return true;
}

bool reads_start(int reader, block_read r[], int n)
{
	batch *b = &batches[reader];
	bool rings = rings_allowed &&
		     reads_have_waited.load(std::memory_order_relaxed) &&
		     !rings_failing.load(std::memory_order_relaxed);
	if (n > (int)ring_entries ||
	    (!rings && nowait_refused.load(std::memory_order_relaxed)))
		return false;
	b->n = n;
	b->n_ended = 0;
	b->in_ring = 0;
	b->waited = 0;
	b->trying = false;
	b->try_next = 0;
	b->turn_next = 0;
	// In the disk's order, as far as the inode numbers tell it.
	for (int i = 0; i < n; i++) {
		int j = i;
		for (; j > 0 && r[b->order[j - 1]].inode > r[i].inode; j--)
			b->order[j] = b->order[j - 1];
		b->order[j] = i;
	}
	if (rings && b->q_state == ring_untried)
		b->q_state = start_ring(&b->q) ? ring_ready : ring_refused;
	// Without the ring each read is tried as the reader asks for the
	// next one, so that a failure is told before the next is tried.
	b->trying = !rings || b->q_state != ring_ready || !submit(b, r);
	return true;
}

int reads_next(int reader, block_read r[])
{
	batch *b = &batches[reader];
	for (;;) {
		if (b->n_ended > 0)
			return b->ended[--b->n_ended];
		if (b->in_ring > 0) {
			reap(b, r, true);
			continue;
		}
		while (b->trying && b->try_next < b->n) {
			int k = b->order[b->try_next++];
			if (try_read(b, &r[k], k))
				return k;
		}
		while (b->turn_next < b->n) {
			int k = b->order[b->turn_next++];
			if (b->state[k] == read_in_turn) {
				r[k].got = read_whole(&r[k]);
				b->state[k] = read_ended;
				return k;
			}
		}
		return -1;
	}
}

int reads_waited(int reader)
{
	return batches[reader].waited;
}
