// The worker threads that count open files, large ones in ranges, while
// the main thread opens the names one by one. Not in the DOS build.
#include "pool.h"

#include <atomic>
#include <pthread.h>
#include <stdlib.h>

#include "count.h"
#include "platform.h"
#include "text_stream.h"

// Past 8 threads the count of files in the page cache gains little more:
// see the README's speed table.
static const int default_cap = 8;
static const int most_setting = 1024;

int threads_setting()
{
	const char *v = getenv("LINECOUNT_THREADS");
	if (v == nullptr) {
		int n = cpu_count();
		return n < 1 ? 1 : n > default_cap ? default_cap : n;
	}
	// Digits only: no sign, blank or base, so that a typo is never
	// read as some other number.
	int n = 0;
	const char *p = v;
	for (; *p >= '0' && *p <= '9' && n <= most_setting; p++)
		n = n * 10 + (*p - '0');
	if (p == v || *p != '\0' || n < 1 || n > most_setting) {
		err_write("LINECOUNT_THREADS='", v,
			  "' is not a whole number from 1 to 1024!\n");
		return 0;
	}
	return n > pool_most_workers ? pool_most_workers : n;
}

// Ranges of at least 2 MiB: a range costs a thread's hand-over and up to
// a block read twice where it meets the next; 4 per worker, so that a
// worker slowed by the rest of the machine holds up no more than a
// quarter of its share.
static const int64_t least_range = 2 << 20;
static const int ranges_per_worker = 4;

int plan_ranges(int64_t size, int workers, int64_t starts[])
{
	int64_t n = size / least_range;
	if (n > (int64_t)workers * ranges_per_worker)
		n = (int64_t)workers * ranges_per_worker;
	if (n > pool_most_ranges)
		n = pool_most_ranges;
	if (n < 2 || workers < 2)
		n = 1;
	int64_t step = size / n;
	for (int64_t k = 0; k < n; k++)
		starts[k] = step * k;
	return (int)n;
}

// What the reading of one range found.
struct range_result {
	int64_t lines;
	bool error;     // a read failed
	bool ended;     // a Ctrl-Z: the text ends in this range
	bool cut_short; // the file ended before the range did
};

// A file handed over: its ranges are counted in any order, then summed in
// theirs.
struct pool_file {
	bool busy;
	int arg;
	int fd;
	int64_t size;
	int ranges;
	int finished;
	int last_needed; // ranges after the first that ended the text add
			 // nothing
	int64_t starts[pool_most_ranges];
	range_result results[pool_most_ranges];
};

struct pool_job {
	int file;
	int range;
};

struct pool_worker {
	pthread_t thread;
	int64_t lines; // of the files this worker finished
};

static const int most_files = 4 * pool_most_workers;
static const int queue_size = most_files * pool_most_ranges;

// All of it is guarded by lock, but for what a worker reads of a file
// handed over, which is written before the hand-over and not after.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_ready = PTHREAD_COND_INITIALIZER;
static pthread_cond_t file_done = PTHREAD_COND_INITIALIZER;
static pool_file files[most_files];
static pool_job queue[queue_size];
static int queue_head;
static int queue_length;
static int files_busy;
static int files_limit;
// Files counted whose handles a worker has still to close. A handle counts
// as held until it is closed: with few handles to spare, the main thread
// must not open its next file while a worker still holds one it finished.
static int unclosed;
static int idle_workers;
// The main thread waits for files to finish until at most this many are
// busy, and, when main_waits_closed, every handle is closed; it does not
// wait when main_waits_for is -1. It is woken once, not per file.
static int main_waits_for = -1;
static bool main_waits_closed;
// Written under the lock; the main thread reads it without, to stop
// opening names as soon as a read has failed.
static std::atomic<int> first_failure{0};
static bool stopping;
static size_t block_size;
static int workers_running;
static pool_worker workers[pool_most_workers];
alignas(64) static unsigned char buffers[pool_most_workers][text_block_size];

// Small files are handed over a few at a time, at one turn of the lock,
// and a worker is woken only when the ones awake cannot keep up: waking
// one takes longer than counting a small file.
struct pending_file {
	int arg;
	int fd;
	int64_t size;
};
static const int most_pending = 32;
static pending_file pending[most_pending];
static int batch; // files handed over at once: 4 per worker
static int pending_count;

// Names looked at ahead of the main thread: a worker with nothing to
// count looks at (stats) the names the main thread will open next, so
// that the main thread's own path is the opens alone. Looking opens
// nothing: FIFOs still wait for their turn. A name's slot is its index
// modulo most_ahead; names are looked at only up to most_ahead past the
// main thread's, so a slot is reused only once the main thread is past
// its last name.
static const int most_ahead = 256;
static const int ahead_batch = 16;
static char *const *ahead_names;
static int ahead_count;             // the argument count; 0: no looking ahead
static int ahead_next;              // the next name to look at
static std::atomic<int> main_at{0}; // the name the main thread is at
static std::atomic<int> looked_arg[most_ahead];
static int64_t looked_size[most_ahead];

// Whether there is a name to look at, with the lock held.
static bool can_look_ahead()
{
	return ahead_next < ahead_count &&
	       ahead_next <
		       main_at.load(std::memory_order_acquire) + most_ahead;
}

// Looks at the next few names, with the lock held; unlocks meanwhile.
// The results are stored under the lock, and only for names the main
// thread has not passed: a worker that comes back late must not write a
// slot that a name most_ahead further on may be using by now.
static void look_ahead()
{
	int64_t sizes[ahead_batch];
	int from = ahead_next;
	int to = from + ahead_batch;
	int limit = main_at.load(std::memory_order_acquire) + most_ahead;
	if (to > limit)
		to = limit;
	if (to > ahead_count)
		to = ahead_count;
	ahead_next = to;
	pthread_mutex_unlock(&lock);
	for (int i = from; i < to; i++)
		sizes[i - from] = file_regular_size(ahead_names[i]);
	pthread_mutex_lock(&lock);
	int passed = main_at.load(std::memory_order_acquire);
	for (int i = passed > from ? passed : from; i < to; i++) {
		looked_size[i % most_ahead] = sizes[i - from];
		looked_arg[i % most_ahead].store(i, std::memory_order_release);
	}
}

static range_result count_range(const pool_file *f, int k, unsigned char *buf)
{
	text_stream s;
	range_result r = {0, false, false, false};

	// A file read whole by one worker is read as one thread reads it.
	if (f->ranges == 1)
		text_attach(&s, f->fd, buf, f->size);
	else
		text_attach_range(&s, f->fd, buf, f->starts[k], k == 0,
				  k + 1 < f->ranges ? f->starts[k + 1] : -1,
				  f->size);
	s.block = block_size;
	s.lines = &r.lines;
	count_file(&s);
	r.error = s.error;
	r.ended = s.ended;
	r.cut_short = s.cut_short;
	return r;
}

// The file's count is its ranges' in order, up to the first that failed,
// met a Ctrl-Z, or found the file shorter than planned: what one thread
// reading it through would have counted. Returns the handle to close.
static int finish_file(pool_file *f, pool_worker *w)
{
	int64_t lines = 0;
	bool failed = false;

	for (int k = 0; k < f->ranges; k++) {
		const range_result *r = &f->results[k];
		lines += r->lines;
		if (r->error) {
			failed = true;
			break;
		}
		if (r->ended || r->cut_short)
			break;
	}
	int failure = first_failure.load(std::memory_order_relaxed);
	if (!failed)
		w->lines += lines;
	else if (failure == 0 || f->arg < failure)
		first_failure.store(f->arg, std::memory_order_relaxed);
	f->busy = false;
	files_busy--;
	unclosed++;
	return f->fd;
}

// Wakes the main thread, with the lock held, once what it waits for holds.
static void wake_main()
{
	if (main_waits_for >= 0 && files_busy <= main_waits_for &&
	    (!main_waits_closed || unclosed == 0))
		pthread_cond_signal(&file_done);
}

// A worker takes consecutive whole files, up to this many bytes or
// files, at one turn of the lock: a small file is counted in about the
// time the lock takes when the threads meet on it. A range is taken
// alone.
static const int most_taken = 8;
static const int64_t most_taken_bytes = 1 << 20;

static void *work(void *arg)
{
	pool_worker *w = (pool_worker *)arg;
	unsigned char *buf = buffers[w - workers];
	pool_job taken[most_taken];
	bool skipped[most_taken];
	range_result results[most_taken];
	int closing[most_taken]; // the handles of files this worker finished
	int n_taken = 0;
	int n_closing = 0;
	int n_closed = 0;

	pthread_mutex_lock(&lock);
	for (;;) {
		unclosed -= n_closed;
		n_closed = 0;
		for (int t = 0; t < n_taken; t++) {
			pool_file *f = &files[taken[t].file];
			const range_result *r = &results[t];
			f->results[taken[t].range] = *r;
			if ((r->error || r->ended || r->cut_short) &&
			    taken[t].range < f->last_needed)
				f->last_needed = taken[t].range;
			if (++f->finished == f->ranges)
				closing[n_closing++] = finish_file(f, w);
		}
		n_taken = 0;
		wake_main();
		while (queue_length == 0 && !stopping && n_closing == 0) {
			if (can_look_ahead()) {
				look_ahead();
				continue;
			}
			idle_workers++;
			pthread_cond_wait(&work_ready, &lock);
			idle_workers--;
		}
		if (queue_length == 0 && n_closing == 0)
			break;
		int64_t bytes = 0;
		while (queue_length > 0 && n_taken < most_taken) {
			const pool_file *f = &files[queue[queue_head].file];
			if (n_taken > 0 && (f->ranges > 1 ||
					    bytes + f->size > most_taken_bytes))
				break;
			bytes += f->size;
			taken[n_taken] = queue[queue_head];
			// Past the end of the text: not read at all.
			skipped[n_taken] =
				taken[n_taken].range > f->last_needed;
			n_taken++;
			queue_head = (queue_head + 1) % queue_size;
			queue_length--;
			if (f->ranges > 1)
				break;
		}
		pthread_mutex_unlock(&lock);

		for (int c = 0; c < n_closing; c++)
			file_close(closing[c]);
		n_closed = n_closing;
		n_closing = 0;
		for (int t = 0; t < n_taken; t++)
			results[t] =
				skipped[t]
					? range_result{0, false, false, false}
					: count_range(&files[taken[t].file],
						      taken[t].range, buf);

		pthread_mutex_lock(&lock);
	}
	pthread_mutex_unlock(&lock);
	return nullptr;
}

// Waits, with the lock held, until at most most_busy files are busy and,
// when closed, every handle the workers held is closed; the workers are
// woken to take whatever is queued.
static void wait_for_workers(int most_busy, bool closed)
{
	if (files_busy <= most_busy && (!closed || unclosed == 0))
		return;
	main_waits_for = most_busy;
	main_waits_closed = closed;
	if (queue_length > 0 && idle_workers > 0)
		pthread_cond_broadcast(&work_ready);
	while (files_busy > most_busy || (closed && unclosed > 0))
		pthread_cond_wait(&file_done, &lock);
	main_waits_for = -1;
	main_waits_closed = false;
}

bool pool_start(int threads, size_t block)
{
	// The kernel is chosen once, here, before any worker asks for it.
	kernel_in_use();
	block_size = block;
	stopping = false;
	first_failure.store(0);
	pending_count = 0;
	queue_head = 0;
	queue_length = 0;
	files_busy = 0;
	unclosed = 0;
	workers_running = 0;
	idle_workers = 0;
	ahead_count = 0;
	ahead_next = 0;
	main_at.store(0);
	for (std::atomic<int> &a : looked_arg)
		a.store(-1);
	main_waits_for = -1;
	main_waits_closed = false;
	for (int i = 0; i < threads && i < pool_most_workers; i++) {
		workers[i].lines = 0;
		if (pthread_create(&workers[i].thread, nullptr, work,
				   &workers[i]) != 0)
			break;
		workers_running++;
	}
	// Room for a few batches of small files per worker, so that the main
	// thread seldom waits for them; 64 open files at most.
	files_limit = 16 * workers_running < most_files ? 16 * workers_running
							: most_files;
	batch = 4 * workers_running < most_pending ? 4 * workers_running
						   : most_pending;
	return workers_running > 0;
}

// Places a file and queues its ranges, with the lock held.
static void place_file(int arg, int fd, int64_t size, const int64_t *starts,
		       int ranges)
{
	// With every slot taken, wait until a batch is free.
	if (files_busy == files_limit)
		wait_for_workers(files_limit - batch, false);
	int i = 0;
	while (files[i].busy)
		i++;
	pool_file *f = &files[i];
	f->busy = true;
	f->arg = arg;
	f->fd = fd;
	f->size = size;
	f->ranges = ranges;
	f->finished = 0;
	f->last_needed = ranges;
	for (int k = 0; k < ranges; k++) {
		f->starts[k] = starts[k];
		queue[(queue_head + queue_length) % queue_size] = {i, k};
		queue_length++;
	}
	files_busy++;
}

static void hand_over_pending()
{
	static const int64_t whole[1] = {0};

	if (pending_count == 0)
		return;
	pthread_mutex_lock(&lock);
	for (int i = 0; i < pending_count; i++)
		place_file(pending[i].arg, pending[i].fd, pending[i].size,
			   whole, 1);
	pending_count = 0;
	// A worker that is awake takes what is queued before it sleeps:
	// another is woken only when none is, or when files pile up.
	if (idle_workers > 0 &&
	    (idle_workers == workers_running || queue_length > batch))
		pthread_cond_signal(&work_ready);
	pthread_mutex_unlock(&lock);
}

void pool_add(int arg, int fd, int64_t size, const int64_t *starts, int ranges)
{
	if (ranges == 1) {
		pending[pending_count++] = {arg, fd, size};
		if (pending_count == batch)
			hand_over_pending();
		return;
	}
	hand_over_pending();
	pthread_mutex_lock(&lock);
	place_file(arg, fd, size, starts, ranges);
	if (idle_workers > 0)
		pthread_cond_broadcast(&work_ready);
	pthread_mutex_unlock(&lock);
}

void pool_look_ahead(int argc, char *const argv[])
{
	pthread_mutex_lock(&lock);
	ahead_names = argv;
	ahead_count = argc;
	ahead_next = 1;
	pthread_cond_broadcast(&work_ready);
	pthread_mutex_unlock(&lock);
}

int64_t pool_regular_size(int arg, const char *name)
{
	main_at.store(arg, std::memory_order_release);
	if (looked_arg[arg % most_ahead].load(std::memory_order_acquire) == arg)
		return looked_size[arg % most_ahead];
	return file_regular_size(name);
}

int pool_failure()
{
	return first_failure.load(std::memory_order_relaxed);
}

int pool_wait()
{
	hand_over_pending();
	pthread_mutex_lock(&lock);
	wait_for_workers(0, true);
	for (int i = 0; i < workers_running; i++) {
		line_total += workers[i].lines;
		workers[i].lines = 0;
	}
	int failed = first_failure.load(std::memory_order_relaxed);
	pthread_mutex_unlock(&lock);
	return failed;
}

int pool_stop()
{
	int failed = pool_wait();
	pthread_mutex_lock(&lock);
	stopping = true;
	pthread_cond_broadcast(&work_ready);
	pthread_mutex_unlock(&lock);
	for (int i = 0; i < workers_running; i++)
		pthread_join(workers[i].thread, nullptr);
	workers_running = 0;
	return failed;
}
