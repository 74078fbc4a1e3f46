// The worker threads: they look at the names ahead of the main thread,
// open in parallel those that look openable, and count the files, large
// ones in ranges. Not in the DOS build.
#include "pool.h"

#include <atomic>
#include <pthread.h>
#include <stdlib.h>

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

// The most files open at once: 20 a worker, 96 in all.
static const int most_files = 6 * pool_most_workers;
static const int queue_size = most_files * pool_most_ranges;

// All of it is guarded by lock, but for what a worker reads of a file
// handed over, which is written before the hand-over and not after.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_ready = PTHREAD_COND_INITIALIZER;
static pthread_cond_t main_wake = PTHREAD_COND_INITIALIZER;
static pool_file files[most_files];
static pool_job queue[queue_size];
static int queue_head;
static int queue_length;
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
static bool stopping;
static size_t block_size;
static int workers_running;
static pool_worker workers[pool_most_workers];
alignas(64) static unsigned char buffers[pool_most_workers][text_block_size];

// What the main thread waits for; it is woken once, when that holds.
enum main_wait {
	wait_nothing,
	wait_for_slot,  // at most slot_target files handed over
	wait_for_files, // every file counted and its handle closed
	wait_for_ahead  // the workers done with the names ahead
};
static main_wait main_waits = wait_nothing;
static int slot_target;

// The names ahead of the main thread go through three steps, each taken
// by any worker a batch at a time: a look (stat and an access check,
// which open nothing), an open, and the hand-over to the count. A name is
// opened only when every name before it looked openable, and handed over
// only when every name before it opened, so that nothing of a file is
// read before every name before it has opened. The first name that does
// not look openable, fails to open or is not a regular file when opened
// is where the workers stop: the main thread takes it at its turn.
enum name_state : unsigned char {
	name_unseen,
	name_openable,
	name_opened
};
struct ahead_name {
	name_state state;
	int fd;
	int64_t size; // -1: opened, but not a regular file
};
// A name's slot is its index modulo most_ahead; names are looked at only
// up to most_ahead past the first not yet handed over.
static const int most_ahead = 256;
static const int look_batch = 16;
static const int open_batch = 8;
// Names a worker opens, and files it takes to count, at once: fewer than
// open_batch when many workers share the handles, so that none waits
// for the handles another holds.
static int batch;
static ahead_name ahead[most_ahead];
static char *const *ahead_names;
static int look_next;   // the next name to look at
static int looked;      // every name before it looked openable
static int open_next;   // the next name to open
static int placed;      // every name before it is handed over
static int ahead_stop;  // the first name the workers do not count
static int ahead_limit; // the most handles the workers hold at once
static int in_flight;   // batches being looked at or opened

static ahead_name *slot(int arg)
{
	return &ahead[arg % most_ahead];
}

static bool ahead_over()
{
	return placed == ahead_stop && in_flight == 0;
}

static bool main_may_go()
{
	switch (main_waits) {
	case wait_for_slot:
		return files_busy <= slot_target;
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
	if (queue_length > 0 && idle_workers > 0)
		pthread_cond_broadcast(&work_ready);
	while (!main_may_go())
		pthread_cond_wait(&main_wake, &lock);
	main_waits = wait_nothing;
}

static bool can_look()
{
	return look_next < ahead_stop && look_next < placed + most_ahead;
}

static bool read_failed()
{
	return first_failure.load(std::memory_order_relaxed) != 0 ||
	       reads_failing.load(std::memory_order_relaxed) != 0;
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

static bool can_open()
{
	return open_next < looked && open_next < ahead_stop &&
	       files_open < ahead_limit && !read_failed();
}

// Wakes one sleeping worker, with the lock held, when there is work this
// one will not do; that one wakes the next. Waking one takes longer than
// counting a small file, so none is woken without need.
static void wake_worker()
{
	if (idle_workers > 0 && (queue_length > 0 || can_open() || can_look()))
		pthread_cond_signal(&work_ready);
}

// Queues a file's ranges, with the lock held and a slot free.
static void place_file(int arg, int fd, int64_t size, const int64_t *starts,
		       int ranges)
{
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

// The workers count nothing from s on. What they opened after it is
// closed unread; s's own handle, when it has one, waits for the main
// thread.
static void lower_stop(int s)
{
	if (s >= ahead_stop)
		return;
	for (int i = s + 1; i < open_next; i++) {
		ahead_name *n = slot(i);
		if (n->state == name_opened) {
			file_close(n->fd);
			files_open--;
		}
		n->state = name_unseen;
	}
	ahead_stop = s;
}

// Hands over, in argument order, every name opened whose names before it
// have all opened.
static void place_opened()
{
	int64_t starts[pool_most_ranges];
	while (placed < open_next && placed < ahead_stop) {
		ahead_name *n = slot(placed);
		if (n->state != name_opened || n->size < 0)
			break;
		place_file(placed, n->fd, n->size, starts,
			   plan_ranges(n->size, workers_running, starts));
		n->state = name_unseen;
		placed++;
	}
}

// Looks at the next few names, with the lock held; unlocks meanwhile.
// The results are stored under the lock.
static void look_ahead()
{
	bool openable[look_batch] = {};
	int from = look_next;
	int to = from + look_batch;
	if (to > ahead_stop)
		to = ahead_stop;
	if (to > placed + most_ahead)
		to = placed + most_ahead;
	look_next = to;
	in_flight++;
	for (int i = from; i < to; i++)
		slot(i)->state = name_unseen;
	pthread_mutex_unlock(&lock);
	for (int i = from; i < to; i++)
		openable[i - from] = file_looks_openable(ahead_names[i]);
	pthread_mutex_lock(&lock);
	in_flight--;
	for (int i = from; i < to && i < ahead_stop; i++) {
		if (openable[i - from])
			slot(i)->state = name_openable;
		else
			lower_stop(i);
	}
	while (looked < look_next && looked < ahead_stop &&
	       slot(looked)->state == name_openable)
		looked++;
	wake_worker();
}

// Opens the next few names that looked openable, with the lock held;
// unlocks meanwhile. Their handles are reserved before, so that the
// workers never hold more than ahead_limit. A batch ends at its first
// name that does not open as a regular file.
static void open_ahead()
{
	struct {
		int fd;
		int64_t size;
	} opened[open_batch];
	int from = open_next;
	int to = from + batch;
	if (to > looked)
		to = looked;
	if (to > ahead_stop)
		to = ahead_stop;
	if (to > from + ahead_limit - files_open)
		to = from + ahead_limit - files_open;
	open_next = to;
	files_open += to - from;
	in_flight++;
	pthread_mutex_unlock(&lock);
	int done = 0;
	bool no_handles = false;
	while (from + done < to && !read_failed()) {
		int fd = file_open_ahead(ahead_names[from + done],
					 &opened[done].size);
		if (fd == file_no_handles) {
			no_handles = true;
			fd = -1;
		}
		opened[done++].fd = fd;
		if (fd == -1 || opened[done - 1].size < 0)
			break;
	}
	pthread_mutex_lock(&lock);
	in_flight--;
	// The handles reserved for names not tried are free again.
	files_open -= to - from - done;
	for (int k = 0; k < done; k++) {
		int i = from + k;
		if (opened[k].fd == -1) {
			files_open--;
			// Short of handles: hold no more than now, and let the
			// main thread try this name when the others are closed.
			if (no_handles && files_open < ahead_limit)
				ahead_limit = files_open > 0 ? files_open : 1;
			lower_stop(i);
			continue;
		}
		if (i > ahead_stop ||
		    (i == ahead_stop && opened[k].size >= 0)) {
			file_close(opened[k].fd);
			files_open--;
			continue;
		}
		*slot(i) = {name_opened, opened[k].fd, opened[k].size};
		if (opened[k].size < 0)
			lower_stop(i);
	}
	place_opened();
	wake_worker();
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
// reading it through would have counted. After a failed read nothing
// more is opened or handed over. Returns the handle to close.
static int finish_file(pool_file *f, pool_worker *w)
{
	int64_t lines = 0;
	bool failed = false;
	int errors = 0;

	for (int k = 0; k < f->ranges; k++)
		errors += f->results[k].error;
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
	if (!failed) {
		w->lines += lines;
	} else {
		note_failure(f->arg);
		if (first_failure.load(std::memory_order_relaxed) == f->arg)
			lower_stop(placed);
	}
	// Stored as a failure or not one, a range's failed read no longer
	// holds up the opens.
	if (f->ranges > 1 && errors > 0)
		reads_failing.fetch_sub(errors, std::memory_order_relaxed);
	f->busy = false;
	files_busy--;
	return f->fd;
}

// A worker takes consecutive whole files, up to this many bytes or
// files, at one turn of the lock: a small file is counted in about the
// time the lock takes when the threads meet on it. A range is taken
// alone.
static const int most_taken = open_batch;
static const int64_t most_taken_bytes = 1 << 20;

// Takes jobs off the queue, with the lock held. A range past the end of
// its file's text, or of a file after one whose read failed, is not read.
static int take_jobs(pool_job taken[], bool skipped[])
{
	int failure = first_failure.load(std::memory_order_relaxed);
	int64_t bytes = 0;
	int n = 0;
	while (queue_length > 0 && n < batch) {
		const pool_file *f = &files[queue[queue_head].file];
		if (n > 0 &&
		    (f->ranges > 1 || bytes + f->size > most_taken_bytes))
			break;
		bytes += f->size;
		taken[n] = queue[queue_head];
		skipped[n] = taken[n].range > f->last_needed ||
			     (failure != 0 && f->arg > failure);
		n++;
		queue_head = (queue_head + 1) % queue_size;
		queue_length--;
		if (f->ranges > 1)
			break;
	}
	return n;
}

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
		files_open -= n_closed;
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
		// Opening comes first, then looking, while there is room:
		// they feed the count, and the count frees the room.
		while (n_closing == 0 && !stopping) {
			if (can_open())
				open_ahead();
			else if (queue_length > 0)
				break;
			else if (can_look())
				look_ahead();
			else {
				wake_main();
				idle_workers++;
				pthread_cond_wait(&work_ready, &lock);
				idle_workers--;
			}
		}
		wake_main();
		if (queue_length == 0 && n_closing == 0)
			break;
		n_taken = take_jobs(taken, skipped);
		wake_worker();
		pthread_mutex_unlock(&lock);

		for (int c = 0; c < n_closing; c++)
			file_close(closing[c]);
		n_closed = n_closing;
		n_closing = 0;
		for (int t = 0; t < n_taken; t++) {
			const pool_file *f = &files[taken[t].file];
			int failure =
				first_failure.load(std::memory_order_relaxed);
			results[t] = range_result{0, false, false, false};
			if (skipped[t] || (failure != 0 && f->arg > failure))
				continue;
			results[t] = count_range(f, taken[t].range, buf);
			if (!results[t].error)
				continue;
			if (f->ranges == 1)
				note_failure(f->arg);
			else
				reads_failing.fetch_add(
					1, std::memory_order_relaxed);
		}

		pthread_mutex_lock(&lock);
	}
	pthread_mutex_unlock(&lock);
	return nullptr;
}

bool pool_start(int threads, size_t block)
{
	// The kernel is chosen once, here, before any worker asks for it.
	kernel_in_use();
	block_size = block;
	stopping = false;
	first_failure.store(0);
	reads_failing.store(0);
	queue_head = 0;
	queue_length = 0;
	files_busy = 0;
	files_open = 0;
	workers_running = 0;
	idle_workers = 0;
	main_waits = wait_nothing;
	look_next = looked = open_next = placed = ahead_stop = 0;
	in_flight = 0;
	file_make_room(most_files);
	for (int i = 0; i < threads && i < pool_most_workers; i++) {
		workers[i].lines = 0;
		if (pthread_create(&workers[i].thread, nullptr, work,
				   &workers[i]) != 0)
			break;
		workers_running++;
	}
	// Room for a few batches of small files per worker, so that none
	// waits for the next; 64 open files at most.
	files_limit = 16 * workers_running < 4 * pool_most_workers
			      ? 16 * workers_running
			      : 4 * pool_most_workers;
	ahead_limit = 20 * workers_running < most_files ? 20 * workers_running
							: most_files;
	// A batch being opened and one being counted for each worker.
	batch = workers_running > 0 ? ahead_limit / (2 * workers_running) : 1;
	if (batch > open_batch)
		batch = open_batch;
	if (batch < 1)
		batch = 1;
	return workers_running > 0;
}

void pool_add(int arg, int fd, int64_t size, const int64_t *starts, int ranges)
{
	pthread_mutex_lock(&lock);
	if (files_busy == files_limit) {
		slot_target = files_limit - 1;
		main_wait_for(wait_for_slot);
	}
	place_file(arg, fd, size, starts, ranges);
	files_open++;
	if (idle_workers > 0)
		pthread_cond_signal(&work_ready);
	pthread_mutex_unlock(&lock);
}

int pool_count_ahead(int from, int argc, char *const argv[], int *fd)
{
	pthread_mutex_lock(&lock);
	for (ahead_name &n : ahead)
		n.state = name_unseen;
	ahead_names = argv;
	look_next = looked = open_next = placed = from;
	ahead_stop = argc;
	pthread_cond_broadcast(&work_ready);
	main_wait_for(wait_for_ahead);
	int stop = ahead_stop;
	*fd = -1;
	if (stop < argc && slot(stop)->state == name_opened) {
		// The main thread's now.
		*fd = slot(stop)->fd;
		files_open--;
		slot(stop)->state = name_unseen;
	}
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
	for (int i = 0; i < workers_running; i++)
		pthread_join(workers[i].thread, nullptr);
	workers_running = 0;
	return failed;
}
