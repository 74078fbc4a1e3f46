// The worker threads: they count the files handed over, whole or in
// ranges, whole ones a batch at a time through the platform's batched
// reads, and take the names ahead (ahead.cc) while there is room. Not in
// the DOS build.
#include "pool.h"

#include <atomic>
#include <pthread.h>
#include <stdlib.h>

#include "ahead.h"
#include "count.h"
#include "platform.h"
#include "text_stream.h"

// Past 8 threads the count of files in the page cache gains little more:
// see doc/speed.md.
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

bool ring_setting(bool *ring)
{
	const char *v = getenv("LINECOUNT_IO_URING");
	*ring = true;
	if (v == nullptr)
		return true;
	if ((v[0] == '0' || v[0] == '1') && v[1] == '\0') {
		*ring = v[0] == '1';
		return true;
	}
	err_write("LINECOUNT_IO_URING='", v, "' is not 0 or 1!\n");
	return false;
}

// What the reading of one range found.
struct range_result {
	int64_t lines;
	bool error;     // a read failed
	bool ended;     // a Ctrl-Z: the text ends in this range
	bool cut_short; // the file ended before the range did
};

// A file handed over: its ranges are counted in any order, then summed in
// theirs. A file read whole has its one result here; one cut into ranges
// has a cut of its own.
struct pool_file {
	int arg;
	int fd;
	int64_t size;
	uint64_t place;
	int ranges;
	int finished;
	int last_needed; // ranges after the first that ended the text add
			 // nothing
	int cut;
	range_result whole;
};

struct pool_cut {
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
	// Whole files it takes at once: few while its reads find their
	// data in memory, as many as take_most while they wait for the disk.
	int take;
	unsigned char *buffer; // block_size bytes, for the files it reads
	unsigned char *arena;  // arena_size bytes, with batched reads: where
			       // each file of a batch gets its first block
};

// The most handles the workers hold, and files handed over, at once; the
// most files cut into ranges at once.
static const int most_held = 1024;
static const int most_cut = 16;
static const int queue_size = most_cut * pool_most_ranges;

// Whole files a worker reads at once, with batched reads: enough that a
// batch's neighbouring files reach the disk as one request and many are
// in flight; more made the run slower, with the files in memory too.
// Each file's first block, of at most a block, goes to the worker's
// arena.
static const int most_batch = 64;
static const size_t arena_size = 2 << 20;
// Without batched reads, as few as keep the lock's turns few: a small
// file is counted in about the time the lock takes when the threads
// meet on it.
static const int most_plain_take = 8;
// The bytes a worker takes at once, so that none is left with much more
// to read than the others at the end.
static const int64_t most_taken_bytes = 1 << 20;
static const int64_t most_batch_bytes = 4 << 20;

// All of it is guarded by lock, but for what a worker reads of a file
// handed over, which is written before the hand-over and not after.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_ready = PTHREAD_COND_INITIALIZER;
static pthread_cond_t main_wake = PTHREAD_COND_INITIALIZER;
static pool_file files[most_held];
static int free_files[most_held];
static int n_free_files;
static pool_cut cuts[most_cut];
static int free_cuts[most_cut];
static int n_free_cuts;
// What is handed over and not yet taken: the ranges of large files, in
// order, which are taken first, and the whole files, which are taken in
// sweeps over their inode numbers, each from where the last one taken
// lay, upwards, through everything the workers hold open. A directory's
// files lie on the disk in the order of their inodes; a list of names
// comes in the order of the directory's hash, which scatters them: taken
// so, a batch of neighbouring files reaches the disk as one request. In
// the GCC tree, 60,000 requests where argument order made 110,000.
static pool_job queue[queue_size];
static int queue_head;
static int queue_length;
// A heap of whole files, the next on top, each with what orders it: the
// files' own entries, which their workers write, stay out of the lock's
// turns.
struct sweep_entry {
	uint64_t place;
	unsigned lap; // of the sweep in which the file is to be read
	int arg;
	int file;
};
static sweep_entry sweep[most_held];
static int sweep_length;
static unsigned sweep_lap;
static uint64_t sweep_place;
static int files_busy;  // handed over and not yet counted
static int files_limit; // the most handed over at once by pool_add()
// Handles the workers hold: opened ahead, handed over, or counted and not
// yet closed. A handle counts until it is closed: with few handles to
// spare, the main thread must not open a file while a worker still holds
// one that one thread would have closed.
static int files_open;
static int idle_workers;
// The first file, in argument order, whose read failed. A whole file's
// failed read is stored as soon as it fails, by the worker that read it,
// so that the others open nothing more from then on; a range's, which a
// Ctrl-Z before it may make no failure, once its file is finished, under
// the lock. Until then reads_failing counts it, and no name is opened.
static std::atomic<int> first_failure{0};
static std::atomic<int> reads_failing{0};
// Whether reads have waited for the disk in this run. Until then the
// names' looks, which find them in memory too, wait for their turn.
static std::atomic<bool> disk_waits{false};
static bool stopping;
static size_t block_size;
static bool batched;   // whole files go through the batched reads
static int take_most;  // whole files a worker takes at once
static int ahead_most; // handles for the names ahead
static int open_most;  // names a worker opens at once
static int workers_running;
static pool_worker workers[pool_most_workers];

// What the main thread waits for; it is woken once, when that holds.
enum main_wait {
	wait_nothing,
	wait_for_slot,  // at most slot_target files handed over, a cut free
	wait_for_files, // every file counted and its handle closed
	wait_for_ahead  // the workers done with the names ahead
};
static main_wait main_waits = wait_nothing;
static int slot_target;

void pool_unlock()
{
	pthread_mutex_unlock(&lock);
}

void pool_relock()
{
	pthread_mutex_lock(&lock);
}

bool pool_read_failed()
{
	return first_failure.load(std::memory_order_relaxed) != 0 ||
	       reads_failing.load(std::memory_order_relaxed) != 0;
}

int pool_handles()
{
	return files_open;
}

void pool_hold(int n)
{
	files_open += n;
}

// Stores arg as the first failure when none before it failed.
static void note_failure(int arg)
{
	int was = first_failure.load(std::memory_order_relaxed);
	while ((was == 0 || arg < was) &&
	       !first_failure.compare_exchange_weak(was, arg,
						    std::memory_order_relaxed))
		;
}

static int jobs_waiting()
{
	return queue_length + sweep_length;
}

// Whether one whole file of the sweep is to be taken before another.
static bool sooner(const sweep_entry &a, const sweep_entry &b)
{
	if (a.lap != b.lap)
		return a.lap < b.lap;
	if (a.place != b.place)
		return a.place < b.place;
	return a.arg < b.arg;
}

// Adds whole file i to the sweep: to this one when it lies ahead of the
// last taken, else to the next.
static void sweep_add(int i)
{
	const pool_file *f = &files[i];
	sweep_entry e = {f->place,
			 f->place >= sweep_place ? sweep_lap : sweep_lap + 1,
			 f->arg, i};
	int at = sweep_length++;
	while (at > 0 && sooner(e, sweep[(at - 1) / 2])) {
		sweep[at] = sweep[(at - 1) / 2];
		at = (at - 1) / 2;
	}
	sweep[at] = e;
}

// Takes the next whole file of the sweep.
static int sweep_take()
{
	sweep_entry next = sweep[0];
	sweep_entry last = sweep[--sweep_length];
	int at = 0;
	for (;;) {
		int child = 2 * at + 1;
		if (child >= sweep_length)
			break;
		if (child + 1 < sweep_length &&
		    sooner(sweep[child + 1], sweep[child]))
			child++;
		if (!sooner(sweep[child], last))
			break;
		sweep[at] = sweep[child];
		at = child;
	}
	if (sweep_length > 0)
		sweep[at] = last;
	sweep_lap = next.lap;
	sweep_place = next.place;
	return next.file;
}

static bool main_may_go()
{
	switch (main_waits) {
	case wait_for_slot:
		return files_busy <= slot_target && n_free_cuts > 0;
	case wait_for_files:
		return files_open == 0;
	case wait_for_ahead:
		return ahead_over();
	default:
		return false;
	}
}

// Wakes the main thread, with the lock held, once what it waits for holds.
static void wake_main()
{
	if (main_waits != wait_nothing && main_may_go())
		pthread_cond_signal(&main_wake);
}

// Waits, with the lock held, until what w names holds.
static void main_wait_for(main_wait w)
{
	main_waits = w;
	if (jobs_waiting() > 0 && idle_workers > 0)
		pthread_cond_broadcast(&work_ready);
	while (!main_may_go())
		pthread_cond_wait(&main_wake, &lock);
	main_waits = wait_nothing;
}

// Wakes one sleeping worker, with the lock held, when there is work this
// one will not do; that one wakes the next. Waking one takes longer than
// counting a small file, so none is woken without need.
static void wake_worker()
{
	if (idle_workers > 0 &&
	    (jobs_waiting() > 0 || ahead_can_open() || ahead_can_look()))
		pthread_cond_signal(&work_ready);
}

// Queues a file's ranges, with the lock held and room for it.
static void place_file(int arg, int fd, int64_t size, uint64_t place,
		       const int64_t *starts, int ranges)
{
	int i = free_files[--n_free_files];
	pool_file *f = &files[i];
	f->arg = arg;
	f->fd = fd;
	f->size = size;
	f->place = place;
	f->ranges = ranges;
	f->finished = 0;
	f->last_needed = ranges;
	f->cut = -1;
	if (ranges > 1) {
		f->cut = free_cuts[--n_free_cuts];
		for (int k = 0; k < ranges; k++)
			cuts[f->cut].starts[k] = starts[k];
	}
	if (ranges == 1)
		sweep_add(i);
	for (int k = 0; k < ranges && ranges > 1; k++) {
		queue[(queue_head + queue_length) % queue_size] = {i, k};
		queue_length++;
	}
	files_busy++;
}

bool pool_place(int arg, int fd, int64_t size, uint64_t place)
{
	int64_t starts[pool_most_ranges];
	int ranges = plan_ranges(size, workers_running, starts);
	if ((ranges > 1 && n_free_cuts == 0) || n_free_files == 0)
		return false;
	place_file(arg, fd, size, place, starts, ranges);
	return true;
}

static range_result *result_of(pool_file *f, int k)
{
	return f->cut == -1 ? &f->whole : &cuts[f->cut].results[k];
}

static range_result count_range(const pool_file *f, int k, unsigned char *buf)
{
	text_stream s;
	range_result r = {0, false, false, false};

	// A file read whole by one worker is read as one thread reads it.
	if (f->ranges == 1)
		text_attach(&s, f->fd, buf, f->size);
	else
		text_attach_range(
			&s, f->fd, buf, cuts[f->cut].starts[k], k == 0,
			k + 1 < f->ranges ? cuts[f->cut].starts[k + 1] : -1,
			f->size);
	s.block = block_size;
	s.lines = &r.lines;
	count_file(&s);
	r.error = s.error;
	r.ended = s.ended;
	r.cut_short = s.cut_short;
	return r;
}

// The count of a whole file whose first block a batched read brought.
static range_result count_read(const pool_file *f, const block_read *read,
			       unsigned char *buf)
{
	text_stream s;
	range_result r = {0, false, false, false};

	text_attach_read(&s, f->fd, read->buf, read->got, read->n, buf,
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
// reading it through would have counted. After a failed read nothing
// more is opened or handed over. Returns the handle to close.
static int finish_file(int i, pool_worker *w)
{
	pool_file *f = &files[i];
	int64_t lines = 0;
	bool failed = false;
	int errors = 0;

	for (int k = 0; k < f->ranges; k++)
		errors += result_of(f, k)->error;
	for (int k = 0; k < f->ranges; k++) {
		const range_result *r = result_of(f, k);
		lines += r->lines;
		if (r->error) {
			failed = true;
			break;
		}
		if (r->ended || r->cut_short)
			break;
	}
	if (!failed) {
		w->lines += lines;
	} else {
		note_failure(f->arg);
		if (first_failure.load(std::memory_order_relaxed) == f->arg)
			ahead_lower_stop(ahead_placed());
	}
	// Stored as a failure or not one, a range's failed read no longer
	// holds up the opens.
	if (f->ranges > 1 && errors > 0)
		reads_failing.fetch_sub(errors, std::memory_order_relaxed);
	if (f->cut != -1)
		free_cuts[n_free_cuts++] = f->cut;
	free_files[n_free_files++] = i;
	files_busy--;
	return f->fd;
}

// The first block a batched read asks of a whole file: all of it and a
// byte, so that a file that grew shows, up to a block.
static size_t first_block(int64_t size)
{
	return (uint64_t)size >= block_size ? block_size : (size_t)size + 1;
}

static size_t arena_room(int64_t size)
{
	return (first_block(size) + 63) & ~(size_t)63;
}

// Takes jobs, with the lock held: one range, or whole files from the
// sweep. A range past the end of its file's text, or of a file after one
// whose read failed, is not read.
static int take_jobs(const pool_worker *w, pool_job taken[], bool skipped[])
{
	int failure = first_failure.load(std::memory_order_relaxed);
	if (queue_length > 0) {
		taken[0] = queue[queue_head];
		const pool_file *f = &files[taken[0].file];
		skipped[0] = taken[0].range > f->last_needed ||
			     (failure != 0 && f->arg > failure);
		queue_head = (queue_head + 1) % queue_size;
		queue_length--;
		return 1;
	}
	// A long sweep is shared out, a short one taken as it comes.
	int most = sweep_length / workers_running;
	if (most < most_plain_take)
		most = most_plain_take;
	if (most > w->take)
		most = w->take;
	if (most > take_most)
		most = take_most;
	int64_t most_bytes = batched ? most_batch_bytes : most_taken_bytes;
	int64_t bytes = 0;
	size_t room = 0;
	int n = 0;
	while (sweep_length > 0 && n < most) {
		const pool_file *f = &files[sweep[0].file];
		if (n > 0 &&
		    (bytes + f->size > most_bytes ||
		     (batched && room + arena_room(f->size) > arena_size)))
			break;
		bytes += f->size;
		room += arena_room(f->size);
		taken[n] = {sweep_take(), 0};
		skipped[n] = failure != 0 && f->arg > failure;
		n++;
	}
	return n;
}

// A failed read as soon as it fails: a whole file's is the file's, a
// range's holds up the opens until its file is finished.
static void note_read_failed(const pool_file *f)
{
	if (f->ranges == 1)
		note_failure(f->arg);
	else
		reads_failing.fetch_add(1, std::memory_order_relaxed);
}

// Whether a file's count is of no use, a file before it having failed.
static bool after_failure(const pool_file *f)
{
	int failure = first_failure.load(std::memory_order_relaxed);
	return failure != 0 && f->arg > failure;
}

// Counts taken whole files with one batch of reads. Returns false, with
// nothing read, where the platform has no batched reads.
static bool count_batch(pool_worker *w, int reader, int n,
			const pool_job taken[], const bool skipped[],
			range_result results[])
{
	block_read reads[most_batch];
	int job_of[most_batch];
	unsigned char *arena = w->arena;
	size_t used = 0;
	int m = 0;
	for (int t = 0; t < n; t++) {
		const pool_file *f = &files[taken[t].file];
		results[t] = range_result{0, false, false, false};
		if (skipped[t] || after_failure(f))
			continue;
		// A size of 0 says nothing of the length: /proc and /sys give
		// it for files made as they are read, some of which serve
		// only reads from the start, or of a whole page. Read as one
		// thread reads them, they give what it gives.
		if (f->size == 0) {
			results[t] = count_range(f, 0, w->buffer);
			if (results[t].error)
				note_read_failed(f);
			continue;
		}
		reads[m] = {f->fd, f->place, arena + used, first_block(f->size),
			    0};
		used += arena_room(f->size);
		job_of[m++] = t;
	}
	if (m == 0)
		return true;
	if (!reads_start(reader, reads, m))
		return false;
	// Every read is waited for: the buffers are the reads' until then.
	for (int k; (k = reads_next(reader, reads)) != -1;) {
		int t = job_of[k];
		const pool_file *f = &files[taken[t].file];
		if (after_failure(f))
			continue;
		results[t] = count_read(f, &reads[k], w->buffer);
		if (results[t].error)
			note_read_failed(f);
	}
	// Files in memory are counted as fast in small batches, which touch
	// less of the arena; files on the disk want many reads at once.
	if (reads_waited(reader) > 0) {
		disk_waits.store(true, std::memory_order_relaxed);
		w->take = 2 * w->take < take_most ? 2 * w->take : take_most;
	} else if (w->take > most_plain_take)
		w->take /= 2;
	return true;
}

static void count_jobs(pool_worker *w, int reader, int n,
		       const pool_job taken[], const bool skipped[],
		       range_result results[])
{
	if (batched && n > 0 && files[taken[0].file].ranges == 1 &&
	    count_batch(w, reader, n, taken, skipped, results))
		return;
	for (int t = 0; t < n; t++) {
		const pool_file *f = &files[taken[t].file];
		results[t] = range_result{0, false, false, false};
		if (skipped[t] || after_failure(f))
			continue;
		results[t] = count_range(f, taken[t].range, w->buffer);
		if (results[t].error)
			note_read_failed(f);
	}
}

static void *work(void *arg)
{
	pool_worker *w = (pool_worker *)arg;
	int reader = (int)(w - workers);
	pool_job taken[most_batch];
	bool skipped[most_batch];
	range_result results[most_batch];
	int closing[most_batch]; // the handles of files this worker finished
	int n_taken = 0;
	int n_closing = 0;
	int n_closed = 0;

	thread_block_signals();
	pthread_mutex_lock(&lock);
	for (;;) {
		files_open -= n_closed;
		n_closed = 0;
		for (int t = 0; t < n_taken; t++) {
			pool_file *f = &files[taken[t].file];
			const range_result *r = &results[t];
			*result_of(f, taken[t].range) = *r;
			if ((r->error || r->ended || r->cut_short) &&
			    taken[t].range < f->last_needed)
				f->last_needed = taken[t].range;
			if (++f->finished == f->ranges)
				closing[n_closing++] =
					finish_file(taken[t].file, w);
		}
		n_taken = 0;
		// A cut finished may let a large file be handed over.
		if (n_closing > 0)
			ahead_place();
		// Opening comes first, then looking, while there is room:
		// they feed the count, and the count frees the room. Looking
		// comes before both when few names are looked at ahead of
		// reads that wait for the disk.
		while (n_closing == 0 && !stopping) {
			if ((disk_waits.load(std::memory_order_relaxed) &&
			     ahead_short_of_looks()) ||
			    (!ahead_can_open() && jobs_waiting() == 0 &&
			     ahead_can_look()))
				ahead_look();
			else if (ahead_can_open())
				ahead_open();
			else if (jobs_waiting() > 0)
				break;
			else {
				wake_main();
				idle_workers++;
				pthread_cond_wait(&work_ready, &lock);
				idle_workers--;
				continue;
			}
			wake_worker();
		}
		wake_main();
		if (jobs_waiting() == 0 && n_closing == 0)
			break;
		n_taken = take_jobs(w, taken, skipped);
		wake_worker();
		pthread_mutex_unlock(&lock);

		for (int c = 0; c < n_closing; c++)
			file_close(closing[c]);
		n_closed = n_closing;
		n_closing = 0;
		count_jobs(w, reader, n_taken, taken, skipped, results);

		pthread_mutex_lock(&lock);
	}
	pthread_mutex_unlock(&lock);
	return nullptr;
}

// A worker's frames take a few KiB. The default stack, as large as the
// main thread's limit (8 MiB on Linux), would spend on each worker much
// of what a limit on the address space leaves.
static const size_t worker_stack = 256 << 10;

static void drop_memory(pool_worker *w)
{
	memory_release(w->buffer, block_size);
	memory_release(w->arena, arena_size);
	w->buffer = nullptr;
	w->arena = nullptr;
}

// Gets the memory of as many of the first wanted workers as it can.
// Returns how many have it.
static int get_memory(int wanted)
{
	for (int i = 0; i < wanted; i++) {
		pool_worker *w = &workers[i];
		w->buffer = memory_get(block_size);
		w->arena = batched && w->buffer != nullptr
				   ? memory_get(arena_size)
				   : nullptr;
		if (w->buffer == nullptr || (batched && w->arena == nullptr)) {
			drop_memory(w);
			return i;
		}
	}
	return wanted;
}

bool pool_start(int threads, size_t block, bool ring)
{
	block_size = block;
	stopping = false;
	first_failure.store(0);
	reads_failing.store(0);
	disk_waits.store(false);
	queue_head = 0;
	queue_length = 0;
	sweep_length = 0;
	sweep_lap = 0;
	sweep_place = 0;
	files_busy = 0;
	files_open = 0;
	workers_running = 0;
	idle_workers = 0;
	main_waits = wait_nothing;
	n_free_files = 0;
	for (int i = most_held - 1; i >= 0; i--)
		free_files[n_free_files++] = i;
	n_free_cuts = 0;
	for (int i = most_cut - 1; i >= 0; i--)
		free_cuts[n_free_cuts++] = i;
	int wanted = threads < pool_most_workers ? threads : pool_most_workers;
	// A ring holds a handle for the rest of the run: only where that
	// leaves plenty, so that a name one thread could open never fails
	// for want of the handles the rings hold.
	batched = reads_setup(ring && file_handles_limit() >=
					      64 + 4 * pool_most_workers);
	// Where memory is short, fewer workers, and if not one can have an
	// arena, none with batches.
	int have = get_memory(wanted);
	if (have == 0 && batched) {
		batched = false;
		have = get_memory(wanted);
	}
	if (have == 0)
		return false;
	wanted = have;
	// For each worker: a batch being read, the next one handed over,
	// and one being opened; without batched reads, 20 handles. Within
	// the process's limit, less what it holds besides, a ring for each
	// worker among them.
	int each = batched ? 2 * most_batch + 8 : 20;
	ahead_most = wanted * each;
	int room = file_handles_limit() - 16 - wanted;
	if (ahead_most > room)
		ahead_most = room;
	if (ahead_most > most_held - 4 * pool_most_workers)
		ahead_most = most_held - 4 * pool_most_workers;
	if (!batched && ahead_most > 6 * pool_most_workers)
		ahead_most = 6 * pool_most_workers;
	if (ahead_most < wanted)
		ahead_most = wanted;
	file_make_room(ahead_most + 4 * pool_most_workers + wanted);
	pthread_attr_t attr;
	bool sized = pthread_attr_init(&attr) == 0;
	if (sized && pthread_attr_setstacksize(&attr, worker_stack) != 0) {
		pthread_attr_destroy(&attr);
		sized = false;
	}
	for (int i = 0; i < wanted; i++) {
		workers[i].lines = 0;
		workers[i].take = most_plain_take;
		if (pthread_create(&workers[i].thread, sized ? &attr : nullptr,
				   work, &workers[i]) != 0)
			break;
		workers_running++;
	}
	if (sized)
		pthread_attr_destroy(&attr);
	for (int i = workers_running; i < wanted; i++)
		drop_memory(&workers[i]);
	// Room for a few batches of small files per worker, so that none
	// waits for the next; 64 open files at most.
	files_limit = 16 * workers_running < 4 * pool_most_workers
			      ? 16 * workers_running
			      : 4 * pool_most_workers;
	int share = workers_running > 0 ? ahead_most / workers_running : 1;
	// A batch being opened and one being counted for each worker.
	open_most = share / 2;
	if (open_most > 8)
		open_most = 8;
	if (open_most < 1)
		open_most = 1;
	take_most = batched ? (share - open_most) / 2 : open_most;
	if (take_most > (batched ? most_batch : most_plain_take))
		take_most = batched ? most_batch : most_plain_take;
	if (take_most < 1)
		take_most = 1;
	return workers_running > 0;
}

void pool_add(int arg, int fd, int64_t size, const int64_t *starts, int ranges)
{
	pthread_mutex_lock(&lock);
	if (files_busy == files_limit || (ranges > 1 && n_free_cuts == 0)) {
		slot_target = files_limit - 1;
		main_wait_for(wait_for_slot);
	}
	place_file(arg, fd, size, 0, starts, ranges);
	files_open++;
	if (idle_workers > 0)
		pthread_cond_signal(&work_ready);
	pthread_mutex_unlock(&lock);
}

int pool_count_ahead(int from, int argc, char *const argv[], int *fd)
{
	pthread_mutex_lock(&lock);
	ahead_begin(argv, from, argc, ahead_most, open_most);
	pthread_cond_broadcast(&work_ready);
	main_wait_for(wait_for_ahead);
	int stop = ahead_take_stop(fd);
	pthread_mutex_unlock(&lock);
	return stop;
}

int pool_wait()
{
	pthread_mutex_lock(&lock);
	main_wait_for(wait_for_files);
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
	for (int i = 0; i < workers_running; i++) {
		pthread_join(workers[i].thread, nullptr);
		drop_memory(&workers[i]);
	}
	workers_running = 0;
	return failed;
}
