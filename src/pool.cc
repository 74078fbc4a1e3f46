// The worker threads: they take the names ahead (ahead.cc) step by step,
// and count the files handed over, large ones in ranges, small ones a
// batch at a time through the platform's batched reads. Not in the DOS
// build.
#include "pool.h"

#include <atomic>
#include <pthread.h>

#include "ahead.h"
#include "budget.h"
#include "count.h"
#include "names.h"
#include "platform.h"
#include "sweep.h"
#include "text_stream.h"

static_assert(pool_most_workers <= most_readers,
	      "each worker reads with a reader of its own");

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

// What the reading of one range, or of a whole file, found.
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
	int name;
	int fd;
	int64_t size;
	uint64_t inode;
	int ranges;
	int finished;
	int last_needed; // ranges after the first that ended the text add
			 // nothing
	int cut;         // -1 for a file read whole
	range_result whole;
};

struct pool_cut {
	int64_t starts[pool_most_ranges];
	range_result results[pool_most_ranges];
};

// A worker's job: a range of a file cut into ranges, or a whole file.
struct pool_job {
	int file;
	int range;
};

struct pool_worker {
	pthread_t thread;
	int64_t lines; // of the files this worker finished
	// Whole files it takes at once: few while its reads find their
	// data in memory, as many as the budget's most while they wait for
	// the disk.
	int take;
	unsigned char *buffer; // block_size bytes, for the files it reads
	unsigned char *arena;  // arena_size bytes, with batched reads: where
			       // each file of a batch gets its first block
};

static const int most_cut = 16;
static const int queue_size = most_cut * pool_most_ranges;
// Each file's first block, of at most a block, goes to the worker's arena.
static const size_t arena_size = 2 << 20;
// The bytes a worker takes at once, so that none is left with much more
// to read than the others at the end.
static const int64_t most_taken_bytes = 1 << 20;
static const int64_t most_batch_bytes = 4 << 20;
// Whole files a worker takes at once while its reads find their data in
// memory: a small batch touches less of the arena, but each batch takes
// the lock twice, and in a tree counted from a list 8 made the run some
// 5 per cent slower than 16.
static const int least_take = 16;

// What the main thread waits for; it is woken once, when that holds.
enum main_wait {
	wait_nothing,
	wait_for_room,  // at most room_target files handed over, a cut free
	wait_for_files, // every file counted and its handle closed
	wait_for_ahead, // the round over the names ahead is over
	wait_for_names  // no thread reads the lists of names
};

// What the threads share. All of it is guarded by lock but where a field
// says otherwise; a worker reads what a file handed over holds without it,
// since that is written before the hand-over and not after. work_ready
// wakes a sleeping worker that has work, main_wake the main thread once
// what it waits for holds.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_ready = PTHREAD_COND_INITIALIZER;
static pthread_cond_t main_wake = PTHREAD_COND_INITIALIZER;

struct pool_shared {
	pool_file files[budget_most_files];
	int free_files[budget_most_files];
	int n_free_files;
	pool_cut cuts[most_cut];
	int free_cuts[most_cut];
	int n_free_cuts;
	// What is handed over and not yet taken: the ranges of large files,
	// in order, which are taken first, and the whole files, in sweeps
	// over their inode numbers through everything the workers hold open
	// (in the GCC tree, cold, 64,000 requests where argument order made
	// 110,000).
	pool_job queue[queue_size];
	int queue_head;
	int queue_length;
	sweep_entry sweep_room[budget_most_files];
	sweep whole;
	int files_busy; // handed over and not yet counted
	// Handles of the files handed over, until they are closed; the
	// names ahead hold the others. A handle counts until it is closed:
	// with few handles to spare, the main thread must not open a file
	// while a worker still holds one that one thread would have closed.
	int files_open;
	int idle_workers;

	// The first file, in the order of the names, whose read failed, -1
	// while none has. A whole file's failed read is stored as soon as it
	// fails, without the lock, by the worker that read it, so that the
	// others open nothing more from then on; a range's, which a Ctrl-Z
	// before it may make no failure, once its file is finished. Until
	// then reads_failing counts it, and no name is opened.
	std::atomic<int> first_failure;
	std::atomic<int> reads_failing;
	// Whether reads have waited for the disk in this run. Until then the
	// names' looks, which find them in memory too, wait for their turn.
	std::atomic<bool> disk_waits;

	bool stopping;
	// A thread reads the lists of names, with the lock dropped: no other
	// may meanwhile.
	bool reading_names;
	main_wait main_waits;
	int room_target;

	// Set by pool_start() before the threads start, and read-only after.
	size_t block_size;
	bool batched; // whole files go through the batched reads
	budget plan;
	int workers_running;
	pool_worker workers[pool_most_workers];
};

// Set by pool_start().
static pool_shared pool;

static bool read_failed()
{
	return pool.first_failure.load(std::memory_order_relaxed) != -1 ||
	       pool.reads_failing.load(std::memory_order_relaxed) != 0;
}

// Stores name as the first failure when none before it failed.
static void note_failure(int name)
{
	int was = pool.first_failure.load(std::memory_order_relaxed);
	while ((was == -1 || name < was) &&
	       !pool.first_failure.compare_exchange_weak(
		       was, name, std::memory_order_relaxed))
		;
}

// Whether a file's count is of no use, a file before it having failed.
static bool after_failure(const pool_file *f)
{
	int failure = pool.first_failure.load(std::memory_order_relaxed);
	return failure != -1 && f->name > failure;
}

static int jobs_waiting()
{
	return pool.queue_length + pool.whole.length;
}

static bool main_may_go()
{
	switch (pool.main_waits) {
	case wait_for_room:
		return pool.files_busy <= pool.room_target &&
		       pool.n_free_cuts > 0;
	case wait_for_files:
		return pool.files_open == 0 && ahead_held() == 0;
	case wait_for_ahead:
		return ahead_over();
	case wait_for_names:
		return !pool.reading_names;
	default:
		return false;
	}
}

// Wakes the main thread, with the lock held, once what it waits for holds.
static void wake_main()
{
	if (pool.main_waits != wait_nothing && main_may_go())
		pthread_cond_signal(&main_wake);
}

static bool may_open()
{
	return !read_failed() && ahead_can_open(pool.files_open);
}

static bool may_read_names()
{
	return !pool.reading_names && !read_failed() && ahead_wants_names();
}

// Wakes one sleeping worker, with the lock held, when there is work this
// one will not do; that one wakes the next. Waking one takes longer than
// counting a small file, so none is woken without need.
static void wake_worker()
{
	if (pool.idle_workers > 0 && (jobs_waiting() > 0 || may_open() ||
				      ahead_can_look() || may_read_names()))
		pthread_cond_signal(&work_ready);
}

// Waits, with the lock held, until what w names holds.
static void main_wait_for(main_wait w)
{
	pool.main_waits = w;
	if (jobs_waiting() > 0 && pool.idle_workers > 0)
		pthread_cond_broadcast(&work_ready);
	while (!main_may_go())
		pthread_cond_wait(&main_wake, &lock);
	pool.main_waits = wait_nothing;
}

// Queues a file, whole or in its ranges, with the lock held and room for
// it: a cut, where it has ranges, and a free entry.
static void queue_file(int name, int fd, int64_t size, uint64_t inode,
		       const int64_t *starts, int ranges)
{
	int i = pool.free_files[--pool.n_free_files];
	pool_file *f = &pool.files[i];
	f->name = name;
	f->fd = fd;
	f->size = size;
	f->inode = inode;
	f->ranges = ranges;
	f->finished = 0;
	f->last_needed = ranges;
	f->cut = -1;
	if (ranges == 1) {
		sweep_add(&pool.whole, inode, name, i);
	} else {
		f->cut = pool.free_cuts[--pool.n_free_cuts];
		for (int k = 0; k < ranges; k++) {
			pool.cuts[f->cut].starts[k] = starts[k];
			pool.queue[(pool.queue_head + pool.queue_length) %
				   queue_size] = {i, k};
			pool.queue_length++;
		}
	}
	pool.files_busy++;
}

// Hands over, with the lock held, the files of the names ahead that are
// ready, as far as there is room for them.
static void hand_over_ready()
{
	int name;
	ahead_file a;
	while (ahead_ready(&name, &a)) {
		int64_t starts[pool_most_ranges];
		int ranges = plan_ranges(a.size, pool.workers_running, starts);
		if ((ranges > 1 && pool.n_free_cuts == 0) ||
		    pool.n_free_files == 0)
			return;
		queue_file(name, a.fd, a.size, a.inode, starts, ranges);
		ahead_handed_over();
		pool.files_open++;
	}
}

// Reads on in the lists of names, with the lock held, which it drops
// meanwhile, as long as the writer of a list makes it wait.
static void read_names()
{
	pool.reading_names = true;
	pthread_mutex_unlock(&lock);
	names_read_more();
	pthread_mutex_lock(&lock);
	pool.reading_names = false;
	// A block of a list holds many names: every idle worker has looks,
	// and waking them one by one left most idle while find wrote on.
	if (pool.idle_workers > 0 && ahead_can_look())
		pthread_cond_broadcast(&work_ready);
}

// A look at the next few names, with the lock held, which it drops
// meanwhile.
static void look()
{
	bool openable[ahead_most_looked];
	ahead_span s = ahead_look_begin();
	pthread_mutex_unlock(&lock);
	ahead_look(s, openable);
	pthread_mutex_lock(&lock);
	ahead_look_end(s, openable);
}

// An open of the next few names that looked openable, with the lock held,
// which it drops meanwhile. No open begins once a read has failed.
static void open_ahead()
{
	ahead_file opened[ahead_most_opened];
	ahead_span s = ahead_open_begin(pool.files_open);
	pthread_mutex_unlock(&lock);
	int done = 0;
	bool no_handles = false;
	while (s.from + done < s.to && !read_failed()) {
		bool go_on = ahead_open_one(s.from + done, &opened[done],
					    &no_handles);
		done++;
		if (!go_on)
			break;
	}
	pthread_mutex_lock(&lock);
	ahead_open_end(s, opened, done, no_handles, pool.files_open);
	hand_over_ready();
}

static range_result *result_of(pool_file *f, int k)
{
	return f->cut == -1 ? &f->whole : &pool.cuts[f->cut].results[k];
}

// The count of an attached stream: of a range, or of a whole file.
static range_result count_stream(text_stream *s)
{
	range_result r = {0, false, false, false};
	text_set_block(s, pool.block_size);
	count_file(s, &r.lines);
	r.error = text_error(s);
	r.ended = text_ended_at_ctrl_z(s);
	r.cut_short = text_cut_short(s);
	return r;
}

// A range of a file, or a whole file, read as one thread reads it.
static range_result count_range(const pool_file *f, int k, unsigned char *buf)
{
	text_stream s;
	if (f->ranges == 1)
		text_attach(&s, f->fd, buf, f->size);
	else
		text_attach_range(
			&s, f->fd, buf, pool.cuts[f->cut].starts[k], k == 0,
			k + 1 < f->ranges ? pool.cuts[f->cut].starts[k + 1]
					  : -1,
			f->size);
	return count_stream(&s);
}

// A whole file whose first block a batched read brought.
static range_result count_read(const pool_file *f, const block_read *read,
			       unsigned char *buf)
{
	text_stream s;
	text_attach_read(&s, f->fd, read->buf, read->got, read->n, buf,
			 f->size);
	return count_stream(&s);
}

// The file's count is its ranges' in order, up to the first that failed,
// met a Ctrl-Z, or found the file shorter than planned: what one thread
// reading it through would have counted. After a failed read nothing
// more is opened or handed over. Returns the handle to close.
static int finish_file(int i, pool_worker *w)
{
	pool_file *f = &pool.files[i];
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
		note_failure(f->name);
		if (pool.first_failure.load(std::memory_order_relaxed) ==
		    f->name)
			ahead_lower_stop(ahead_handed());
	}
	// Stored as a failure or not one, a range's failed read no longer
	// holds up the opens.
	if (f->ranges > 1 && errors > 0)
		pool.reads_failing.fetch_sub(errors, std::memory_order_relaxed);
	if (f->cut != -1)
		pool.free_cuts[pool.n_free_cuts++] = f->cut;
	pool.free_files[pool.n_free_files++] = i;
	pool.files_busy--;
	return f->fd;
}

// The first block a batched read asks of a whole file: all of it and a
// byte, so that a file that grew shows, up to a block.
static size_t first_block(int64_t size)
{
	return (uint64_t)size >= pool.block_size ? pool.block_size
						 : (size_t)size + 1;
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
	int failure = pool.first_failure.load(std::memory_order_relaxed);
	if (pool.queue_length > 0) {
		taken[0] = pool.queue[pool.queue_head];
		const pool_file *f = &pool.files[taken[0].file];
		skipped[0] = taken[0].range > f->last_needed ||
			     (failure != -1 && f->name > failure);
		pool.queue_head = (pool.queue_head + 1) % queue_size;
		pool.queue_length--;
		return 1;
	}
	// A long sweep is shared out, a short one taken as it comes.
	int most = pool.whole.length / pool.workers_running;
	if (most < least_take)
		most = least_take;
	if (most > w->take)
		most = w->take;
	if (most > pool.plan.most_taken)
		most = pool.plan.most_taken;
	int64_t most_bytes = pool.batched ? most_batch_bytes : most_taken_bytes;
	int64_t bytes = 0;
	size_t room = 0;
	int n = 0;
	while (pool.whole.length > 0 && n < most) {
		const pool_file *f = &pool.files[sweep_next(&pool.whole)];
		if (n > 0 &&
		    (bytes + f->size > most_bytes ||
		     (pool.batched && room + arena_room(f->size) > arena_size)))
			break;
		bytes += f->size;
		room += arena_room(f->size);
		taken[n] = {sweep_take(&pool.whole), 0};
		skipped[n] = failure != -1 && f->name > failure;
		n++;
	}
	return n;
}

// A failed read as soon as it fails: a whole file's is the file's, a
// range's holds up the opens until its file is finished.
static void note_read_failed(const pool_file *f)
{
	if (f->ranges == 1)
		note_failure(f->name);
	else
		pool.reads_failing.fetch_add(1, std::memory_order_relaxed);
}

// Counts taken whole files with one batch of reads. Returns false, with
// nothing read, where the platform has no batched reads.
static bool count_batch(pool_worker *w, int reader, int n,
			const pool_job taken[], const bool skipped[],
			range_result results[])
{
	block_read reads[reads_most];
	int job_of[reads_most];
	size_t used = 0;
	int m = 0;
	for (int t = 0; t < n; t++) {
		const pool_file *f = &pool.files[taken[t].file];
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
		reads[m] = {f->fd, f->inode, w->arena + used,
			    first_block(f->size), 0};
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
		const pool_file *f = &pool.files[taken[t].file];
		if (after_failure(f))
			continue;
		results[t] = count_read(f, &reads[k], w->buffer);
		if (results[t].error)
			note_read_failed(f);
	}
	// Files in memory are counted as fast in small batches, which touch
	// less of the arena; files on the disk want many reads at once.
	int most = pool.plan.most_taken;
	if (reads_waited(reader) > 0) {
		pool.disk_waits.store(true, std::memory_order_relaxed);
		w->take = 2 * w->take < most ? 2 * w->take : most;
	} else if (w->take > least_take) {
		w->take /= 2;
	}
	return true;
}

static void count_jobs(pool_worker *w, int reader, int n,
		       const pool_job taken[], const bool skipped[],
		       range_result results[])
{
	if (pool.batched && n > 0 && pool.files[taken[0].file].ranges == 1 &&
	    count_batch(w, reader, n, taken, skipped, results))
		return;
	for (int t = 0; t < n; t++) {
		const pool_file *f = &pool.files[taken[t].file];
		results[t] = range_result{0, false, false, false};
		if (skipped[t] || after_failure(f))
			continue;
		results[t] = count_range(f, taken[t].range, w->buffer);
		if (results[t].error)
			note_read_failed(f);
	}
}

// Stores, with the lock held, what a worker's jobs found, and finishes
// each file whose last job it was. Returns how many handles it left in
// closing[] to close.
static int store_results(pool_worker *w, int n, const pool_job taken[],
			 const range_result results[], int closing[])
{
	int n_closing = 0;
	for (int t = 0; t < n; t++) {
		pool_file *f = &pool.files[taken[t].file];
		const range_result *r = &results[t];
		*result_of(f, taken[t].range) = *r;
		if ((r->error || r->ended || r->cut_short) &&
		    taken[t].range < f->last_needed)
			f->last_needed = taken[t].range;
		if (++f->finished == f->ranges)
			closing[n_closing++] = finish_file(taken[t].file, w);
	}
	return n_closing;
}

static void *work(void *arg)
{
	pool_worker *w = (pool_worker *)arg;
	int reader = (int)(w - pool.workers);
	pool_job taken[reads_most];
	bool skipped[reads_most];
	range_result results[reads_most];
	int closing[reads_most]; // the handles of files this worker finished
	int n_taken = 0;
	int n_closed = 0;

	thread_block_signals();
	pthread_mutex_lock(&lock);
	for (;;) {
		pool.files_open -= n_closed;
		n_closed = 0;
		int n_closing =
			store_results(w, n_taken, taken, results, closing);
		n_taken = 0;
		// A cut finished may let a large file be handed over.
		if (n_closing > 0)
			hand_over_ready();
		// Opening comes first, then looking, while there is room:
		// they feed the count, and the count frees the room. Looking
		// comes before both when few names are looked at ahead of
		// reads that wait for the disk.
		while (n_closing == 0 && !pool.stopping) {
			if ((pool.disk_waits.load(std::memory_order_relaxed) &&
			     ahead_short_of_looks()) ||
			    (!may_open() && jobs_waiting() == 0 &&
			     ahead_can_look()))
				look();
			else if (may_open())
				open_ahead();
			else if (may_read_names())
				read_names();
			else if (jobs_waiting() > 0)
				break;
			else {
				wake_main();
				pool.idle_workers++;
				pthread_cond_wait(&work_ready, &lock);
				pool.idle_workers--;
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
	memory_release(w->buffer, pool.block_size);
	memory_release(w->arena, arena_size);
	w->buffer = nullptr;
	w->arena = nullptr;
}

// Gets a worker's memory. Returns false, with nothing held, where it
// cannot be had.
static bool get_memory(pool_worker *w)
{
	w->buffer = memory_get(pool.block_size);
	w->arena = pool.batched && w->buffer != nullptr ? memory_get(arena_size)
							: nullptr;
	if (w->buffer != nullptr && (!pool.batched || w->arena != nullptr))
		return true;
	drop_memory(w);
	return false;
}

// Starts the thread of a worker that has its memory. Returns false, with
// the memory given back, where the thread cannot be had.
static bool start_thread(pool_worker *w)
{
	w->lines = 0;
	w->take = least_take;
	pthread_attr_t attr;
	if (pthread_attr_init(&attr) == 0) {
		bool started =
			pthread_attr_setstacksize(&attr, worker_stack) == 0 &&
			pthread_create(&w->thread, &attr, work, w) == 0;
		pthread_attr_destroy(&attr);
		if (started)
			return true;
	}
	drop_memory(w);
	return false;
}

bool pool_start(int threads, size_t block, bool rings)
{
	pool.block_size = block;
	pool.stopping = false;
	pool.first_failure.store(-1);
	pool.reads_failing.store(0);
	pool.disk_waits.store(false);
	pool.queue_head = 0;
	pool.queue_length = 0;
	sweep_start(&pool.whole, pool.sweep_room);
	pool.files_busy = 0;
	pool.files_open = 0;
	pool.workers_running = 0;
	pool.idle_workers = 0;
	pool.reading_names = false;
	pool.main_waits = wait_nothing;
	pool.n_free_files = 0;
	for (int i = budget_most_files - 1; i >= 0; i--)
		pool.free_files[pool.n_free_files++] = i;
	pool.n_free_cuts = 0;
	for (int i = most_cut - 1; i >= 0; i--)
		pool.free_cuts[pool.n_free_cuts++] = i;
	int wanted = threads < pool_most_workers ? threads : pool_most_workers;
	int limit = file_handles_limit();
	pool.batched = reads_setup(rings && budget_rings_fit(limit));
	// Where memory is short, fewer workers, and if not one can have an
	// arena, none with batches.
	int have = 0;
	while (have < wanted && get_memory(&pool.workers[have]))
		have++;
	if (have == 0 && pool.batched) {
		pool.batched = false;
		while (have < wanted && get_memory(&pool.workers[have]))
			have++;
	}
	if (have == 0)
		return false;
	pool.plan = budget_for(have, pool.batched, limit);
	file_make_room(pool.plan.handles);
	while (pool.workers_running < have &&
	       start_thread(&pool.workers[pool.workers_running]))
		pool.workers_running++;
	for (int i = pool.workers_running; i < have; i++)
		drop_memory(&pool.workers[i]);
	return pool.workers_running > 0;
}

void pool_add(int name, int fd, int64_t size, const int64_t *starts, int ranges)
{
	pthread_mutex_lock(&lock);
	if (pool.files_busy == pool.plan.most_added ||
	    (ranges > 1 && pool.n_free_cuts == 0)) {
		pool.room_target = pool.plan.most_added - 1;
		main_wait_for(wait_for_room);
	}
	queue_file(name, fd, size, 0, starts, ranges);
	pool.files_open++;
	if (pool.idle_workers > 0)
		pthread_cond_signal(&work_ready);
	pthread_mutex_unlock(&lock);
}

int pool_count_ahead(int from, int *fd)
{
	pthread_mutex_lock(&lock);
	ahead_begin(from, pool.plan.most_held, pool.plan.most_opened);
	pthread_cond_broadcast(&work_ready);
	main_wait_for(wait_for_ahead);
	int stop = ahead_take_stop(fd);
	pthread_mutex_unlock(&lock);
	return stop;
}

bool pool_read_names()
{
	pthread_mutex_lock(&lock);
	main_wait_for(wait_for_names);
	pool.reading_names = true;
	pthread_mutex_unlock(&lock);
	bool more = names_read_more();
	pthread_mutex_lock(&lock);
	pool.reading_names = false;
	pthread_mutex_unlock(&lock);
	return more;
}

int pool_wait()
{
	pthread_mutex_lock(&lock);
	main_wait_for(wait_for_files);
	for (int i = 0; i < pool.workers_running; i++) {
		line_total += pool.workers[i].lines;
		pool.workers[i].lines = 0;
	}
	int failed = pool.first_failure.load(std::memory_order_relaxed);
	pthread_mutex_unlock(&lock);
	return failed;
}

int pool_stop()
{
	int failed = pool_wait();
	pthread_mutex_lock(&lock);
	main_wait_for(wait_for_names);
	pool.stopping = true;
	pthread_cond_broadcast(&work_ready);
	pthread_mutex_unlock(&lock);
	for (int i = 0; i < pool.workers_running; i++) {
		pthread_join(pool.workers[i].thread, nullptr);
		drop_memory(&pool.workers[i]);
	}
	pool.workers_running = 0;
	return failed;
}
