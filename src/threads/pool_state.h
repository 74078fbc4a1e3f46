// What the worker threads share, for pool.cc, which runs them, and
// jobs.cc, which counts what they take. Not in the DOS build.
#ifndef LINECOUNT_POOL_STATE_H
#define LINECOUNT_POOL_STATE_H

#include <atomic>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "budget.h"
#include "platform.h"
#include "sweep.h"
#include "walks.h"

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
	int64_t starts[budget_most_ranges];
	range_result results[budget_most_ranges];
};

// A worker's job: a range of a file cut into ranges, or a whole file.
struct pool_job {
	int file;
	int range;
};

struct pool_worker {
	pthread_t thread;
	bool joinable; // its thread was started and has not been joined
	int64_t lines; // of the files this worker finished
	// Whole files it takes at once: few while its reads find their
	// data in memory, as many as the budget's most while they wait for
	// the disk.
	int take;
	// The memory stays with the worker's place from one start of the
	// workers to the next: giving it back as they ended took the main
	// thread some 20 microseconds a worker.
	unsigned char *buffer; // buffer_size bytes, for the files it reads
	size_t buffer_size;    // the block_size it was got for
	unsigned char *arena;  // arena_size bytes, with batched reads: where
			       // each file of a batch gets its first block
	unsigned char *stack;  // worker_stack bytes, or nullptr where the
			       // system gives its threads their stacks
	// The folders whose walked files it opens, kept from one step of
	// opens to the next while it has work, closed when it goes idle.
	walk_opener opener;
};

static const int most_cut = 16;
static const int queue_size = most_cut * budget_most_ranges;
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
// A batch of the least take fills at most this much of the arena, so a
// worker whose reads find their data in memory leaves most of it
// untouched; larger takes, made while reads wait for the disk, may fill
// it all.
static const size_t most_room_in_memory = arena_size / 8;

// What the main thread waits for; it is woken once, when that holds.
enum main_wait {
	wait_nothing,
	wait_for_room,  // at most room_target files handed over, a cut free
	wait_for_files, // every file counted and its handle closed
	wait_for_ahead, // the round over the names ahead is over
	wait_for_names  // no thread reads the lists of names
};

// What the threads share. All of it is guarded by pool_lock but where a
// field says otherwise; a worker reads what a file handed over holds
// without it, since that is written before the hand-over and not after.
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
	// From the main thread's hand-over of the names ahead to the end of
	// that round: the walk's folders are read only then.
	bool round_on;
	main_wait main_waits;
	int room_target;

	// Set by pool_start() before the threads start, and read-only after.
	size_t block_size;
	bool batched; // whole files go through the batched reads
	budget plan;
	int workers_running;
	// Threads started and not yet ended. They are never joined: the next
	// pool_start() waits until this is 0 before it touches anything they
	// read.
	int workers_alive;
	pool_worker workers[budget_most_workers];
};

extern pool_shared pool;
extern pthread_mutex_t pool_lock;

inline bool read_failed()
{
	return pool.first_failure.load(std::memory_order_relaxed) != -1 ||
	       pool.reads_failing.load(std::memory_order_relaxed) != 0;
}

// Stores name as the first failure when none before it failed.
inline void store_failure(int name)
{
	int was = pool.first_failure.load(std::memory_order_relaxed);
	while ((was == -1 || name < was) &&
	       !pool.first_failure.compare_exchange_weak(
		       was, name, std::memory_order_relaxed))
		;
}

// Whether a file's count is of no use, a file before it having failed.
inline bool after_failure(const pool_file *f)
{
	int failure = pool.first_failure.load(std::memory_order_relaxed);
	return failure != -1 && f->name > failure;
}

inline int jobs_waiting()
{
	return pool.queue_length + pool.whole.length;
}

#endif
