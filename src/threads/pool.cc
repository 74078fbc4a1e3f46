// The worker threads: started as they are needed, woken and ended, the
// main thread's waits, and the steps of the names ahead (ahead.cc) they
// take between the counts of what they take (jobs.cc). Not in the DOS
// build.
#include "pool.h"

#include "ahead.h"
#include "jobs.h"
#include "names.h"
#include "walks.h"
#include "words.h"

static_assert(budget_most_workers <= batch_most_readers,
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
	if (n > budget_most_ranges)
		n = budget_most_ranges;
	if (n < 2 || workers < 2)
		n = 1;
	int64_t step = size / n;
	for (int64_t k = 0; k < n; k++)
		starts[k] = step * k;
	return (int)n;
}

// The lock that guards what the threads share (pool_state.h); work_ready
// wakes a sleeping worker that has work, main_wake the main thread once
// what it waits for holds.
pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_ready = PTHREAD_COND_INITIALIZER;
static pthread_cond_t main_wake = PTHREAD_COND_INITIALIZER;

// Set by pool_start().
pool_shared pool;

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

// A walk's names come of the folders read: none while the order waits
// for one being read.
static bool may_read_names()
{
	return !pool.reading_names && !read_failed() && ahead_wants_names() &&
	       (!words_walking() || walk_can_publish());
}

// Whether a folder of the walk may be read now, in the round: the one its
// order waits for, or, with waited_for false, one ahead of it too.
static bool may_read_folder(bool waited_for)
{
	bool waited;
	return pool.round_on && !read_failed() && walk_can_read(&waited) &&
	       (waited || !waited_for);
}

// Wakes one sleeping worker, with the lock held, when there is work this
// one will not do; that one wakes the next. Waking one takes longer than
// counting a small file, so none is woken without need.
static void wake_worker()
{
	if (pool.idle_workers > 0 &&
	    (jobs_waiting() > 0 || may_open() || ahead_can_look() ||
	     may_read_names() || may_read_folder(false)))
		pthread_cond_signal(&work_ready);
}

// Waits, with the lock held, until what w names holds.
static void main_wait_for(main_wait w)
{
	pool.main_waits = w;
	if (jobs_waiting() > 0 && pool.idle_workers > 0)
		pthread_cond_broadcast(&work_ready);
	while (!main_may_go())
		pthread_cond_wait(&main_wake, &pool_lock);
	pool.main_waits = wait_nothing;
}

// Hands over, with the lock held, the files of the names ahead that are
// ready, as far as there is room for them.
static void hand_over_ready()
{
	int name;
	ahead_file a;
	while (ahead_ready(&name, &a)) {
		int64_t starts[budget_most_ranges];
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
// meanwhile, as long as the writer of a list makes it wait; a walk's
// names are taken from its folders read, with the lock held throughout,
// since the workers read the folders beside it. A list is never opened
// here: only at its turn, by the main thread.
static void read_names()
{
	int before = names_known();
	if (words_walking()) {
		words_read_more(false);
	} else {
		pool.reading_names = true;
		pthread_mutex_unlock(&pool_lock);
		words_read_more(false);
		pthread_mutex_lock(&pool_lock);
		pool.reading_names = false;
	}
	// A block of a list holds many names, which would leave most workers
	// idle while find writes on if they were woken one by one; but a list
	// written a name at a time has work for this worker alone. So one is
	// woken for each look's worth of names beyond this worker's own.
	for (int n = names_known() - before - ahead_most_looked, woken = 0;
	     n > 0 && woken < pool.idle_workers; n -= ahead_most_looked) {
		pthread_cond_signal(&work_ready);
		woken++;
	}
}

// A look at the next few names, with the lock held, which it drops
// meanwhile.
static void look()
{
	bool openable[ahead_most_looked];
	ahead_span s = ahead_look_begin();
	bool free = ahead_look_is_free(s);
	if (!free)
		pthread_mutex_unlock(&pool_lock);
	ahead_look(s, openable);
	if (!free)
		pthread_mutex_lock(&pool_lock);
	ahead_look_end(s, openable);
}

// A folder of the walk read, with the lock held, which it drops
// meanwhile; then the names its order reaches are taken.
static void read_folder()
{
	walk_job j = walk_read_begin();
	pthread_mutex_unlock(&pool_lock);
	walk_read_folder(&j);
	pthread_mutex_lock(&pool_lock);
	walk_read_end(&j);
	if (words_walking() && walk_can_publish())
		read_names();
}

// An open of the next few names that looked openable, with the lock held,
// which it drops meanwhile. No open begins once a read has failed.
static void open_ahead(pool_worker *w)
{
	ahead_file opened[ahead_most_in_step];
	ahead_span s = ahead_open_begin(pool.files_open);
	pthread_mutex_unlock(&pool_lock);
	int done = 0;
	bool no_handles = false;
	while (s.from + done < s.to && !read_failed()) {
		bool go_on = ahead_open_one(s.from + done, &opened[done],
					    &no_handles, &w->opener);
		done++;
		if (!go_on)
			break;
	}
	// Short of handles, the main thread is to try the name with every
	// other handle of the workers closed.
	if (no_handles)
		walk_opener_close(&w->opener);
	pthread_mutex_lock(&pool_lock);
	ahead_open_end(s, opened, done, no_handles, pool.files_open);
	hand_over_ready();
}

static void *work(void *arg)
{
	pool_worker *w = (pool_worker *)arg;
	int reader = (int)(w - pool.workers);
	pool_job taken[batch_most_reads];
	bool skipped[batch_most_reads];
	range_result results[batch_most_reads];
	int closing[batch_most_reads]; // the handles of files this worker
				       // finished
	int n_taken = 0;
	int n_closed = 0;

	thread_block_signals();
	pthread_mutex_lock(&pool_lock);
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
			// The folder the walk's order waits for holds up every
			// name after it, so it is read first; others are read
			// ahead when there is nothing else to do.
			if ((pool.disk_waits.load(std::memory_order_relaxed) &&
			     ahead_short_of_looks()) ||
			    (!may_open() && jobs_waiting() == 0 &&
			     ahead_can_look()))
				look();
			else if (may_read_folder(may_open() ||
						 may_read_names()))
				read_folder();
			else if (may_open())
				open_ahead(w);
			else if (may_read_names()) {
				// It wakes whom the names it read need.
				read_names();
				continue;
			} else if (jobs_waiting() > 0) {
				break;
			} else if (walk_opener_holds(&w->opener)) {
				// No handle is held while idle, so that the
				// main thread may have every one; closed with
				// the lock dropped, then the work looked at
				// again.
				pthread_mutex_unlock(&pool_lock);
				walk_opener_close(&w->opener);
				pthread_mutex_lock(&pool_lock);
				continue;
			} else {
				wake_main();
				pool.idle_workers++;
				pthread_cond_wait(&work_ready, &pool_lock);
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
		pthread_mutex_unlock(&pool_lock);

		for (int c = 0; c < n_closing; c++)
			file_close(closing[c]);
		n_closed = n_closing;
		count_jobs(w, reader, n_taken, taken, skipped, results);

		pthread_mutex_lock(&pool_lock);
	}
	walk_opener_close(&w->opener);
	if (--pool.workers_alive == 0)
		pthread_cond_signal(&main_wake);
	pthread_mutex_unlock(&pool_lock);
	return nullptr;
}

// A worker's frames take a few KiB. The default stack, as large as the
// main thread's limit (8 MiB on Linux), would spend on each worker much
// of what a limit on the address space leaves. ThreadSanitizer keeps
// some 900 KiB of its own on a stack it is given.
#if defined(__SANITIZE_THREAD__)
static const size_t worker_stack = 2 << 20;
#else
static const size_t worker_stack = 256 << 10;
#endif

// Only once the worker's thread, if it had one, has been joined.
static void drop_memory(pool_worker *w)
{
	memory_release(w->buffer, w->buffer_size);
	memory_release(w->arena, arena_size);
	stack_release(w->stack, worker_stack);
	w->buffer = nullptr;
	w->arena = nullptr;
	w->stack = nullptr;
}

// Gets a worker's memory, or keeps what it holds. Returns false, with
// nothing held, where it cannot be had.
static bool get_memory(pool_worker *w)
{
	if (w->buffer != nullptr && w->buffer_size != pool.block_size) {
		memory_release(w->buffer, w->buffer_size);
		w->buffer = nullptr;
	}
	if (w->buffer == nullptr) {
		w->buffer = memory_get(pool.block_size);
		w->buffer_size = pool.block_size;
	}
	if (pool.batched && w->buffer != nullptr && w->arena == nullptr)
		w->arena = memory_get(arena_size);
	bool stack = w->stack != nullptr || stack_get(worker_stack, &w->stack);
	if (stack && w->buffer != nullptr &&
	    (!pool.batched || w->arena != nullptr))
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
	w->opener = walk_no_opener;
	pthread_attr_t attr;
	if (pthread_attr_init(&attr) == 0) {
		bool started = (w->stack != nullptr
					? pthread_attr_setstack(&attr, w->stack,
								worker_stack)
					: pthread_attr_setstacksize(
						  &attr, worker_stack)) == 0 &&
			       pthread_create(&w->thread, &attr, work, w) == 0;
		pthread_attr_destroy(&attr);
		w->joinable = started;
		if (started)
			return true;
	}
	drop_memory(w);
	return false;
}

// Joins the threads that have ended: their stacks are then free for the
// next, or to be given back. The workers are never joined as they end,
// which would keep the main thread waiting for each to wake.
static void join_ended()
{
	for (pool_worker &w : pool.workers)
		if (w.joinable) {
			pthread_join(w.thread, nullptr);
			w.joinable = false;
		}
}

bool pool_start(int threads, size_t block, bool rings)
{
	pthread_mutex_lock(&pool_lock);
	while (pool.workers_alive > 0)
		pthread_cond_wait(&main_wake, &pool_lock);
	pthread_mutex_unlock(&pool_lock);
	join_ended();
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
	pool.round_on = false;
	pool.main_waits = wait_nothing;
	pool.n_free_files = 0;
	for (int i = budget_most_files - 1; i >= 0; i--)
		pool.free_files[pool.n_free_files++] = i;
	pool.n_free_cuts = 0;
	for (int i = most_cut - 1; i >= 0; i--)
		pool.free_cuts[pool.n_free_cuts++] = i;
	int wanted =
		threads < budget_most_workers ? threads : budget_most_workers;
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
	// The threads touch this only as they end, after pool_stop().
	pool.workers_alive = pool.workers_running;
	return pool.workers_running > 0;
}

void pool_add(int name, int fd, int64_t size, const int64_t *starts, int ranges)
{
	pthread_mutex_lock(&pool_lock);
	if (pool.files_busy == pool.plan.most_added ||
	    (ranges > 1 && pool.n_free_cuts == 0)) {
		pool.room_target = pool.plan.most_added - 1;
		main_wait_for(wait_for_room);
	}
	queue_file(name, fd, size, 0, starts, ranges);
	pool.files_open++;
	if (pool.idle_workers > 0)
		pthread_cond_signal(&work_ready);
	pthread_mutex_unlock(&pool_lock);
}

int pool_count_ahead(int from, int *fd)
{
	pthread_mutex_lock(&pool_lock);
	ahead_begin(from, pool.plan.most_held, pool.plan.most_opened);
	pool.round_on = true;
	pthread_cond_broadcast(&work_ready);
	main_wait_for(wait_for_ahead);
	// No folder is read after the round, so that this thread may read
	// the walk's folders itself.
	pool.round_on = false;
	int stop = ahead_take_stop(fd);
	pthread_mutex_unlock(&pool_lock);
	return stop;
}

bool pool_read_names()
{
	pthread_mutex_lock(&pool_lock);
	main_wait_for(wait_for_names);
	pool.reading_names = true;
	pthread_mutex_unlock(&pool_lock);
	bool more = words_read_more(true);
	pthread_mutex_lock(&pool_lock);
	pool.reading_names = false;
	pthread_mutex_unlock(&pool_lock);
	return more;
}

int pool_wait(int64_t *lines)
{
	pthread_mutex_lock(&pool_lock);
	main_wait_for(wait_for_files);
	for (int i = 0; i < pool.workers_running; i++) {
		*lines += pool.workers[i].lines;
		pool.workers[i].lines = 0;
	}
	int failed = pool.first_failure.load(std::memory_order_relaxed);
	pthread_mutex_unlock(&pool_lock);
	return failed;
}

int pool_stop(int64_t *lines)
{
	int failed = pool_wait(lines);
	pthread_mutex_lock(&pool_lock);
	main_wait_for(wait_for_names);
	pool.stopping = true;
	pthread_cond_broadcast(&work_ready);
	pthread_mutex_unlock(&pool_lock);
	// Not waited for here: they end while this thread goes on, and the
	// next start joins them. The count of workers stays as they read it
	// until pool_start() resets it, after the last has ended.
	return failed;
}

int pool_end(int64_t *lines)
{
	int failed = -1;
	pthread_mutex_lock(&pool_lock);
	bool running = pool.workers_alive > 0 && !pool.stopping;
	pthread_mutex_unlock(&pool_lock);
	if (running)
		failed = pool_stop(lines);
	pthread_mutex_lock(&pool_lock);
	while (pool.workers_alive > 0)
		pthread_cond_wait(&main_wake, &pool_lock);
	pthread_mutex_unlock(&pool_lock);
	join_ended();
	for (pool_worker &w : pool.workers)
		drop_memory(&w);
	return failed;
}

void pool_leave()
{
	pthread_mutex_lock(&pool_lock);
	bool ending = pool.stopping;
	while (ending && pool.workers_alive > 0)
		pthread_cond_wait(&main_wake, &pool_lock);
	pthread_mutex_unlock(&pool_lock);
	if (ending)
		join_ended();
}
