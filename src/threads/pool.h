// The worker threads, which take the names ahead (ahead.h) and count the
// files, large ones in ranges, small ones in batches. Not in the DOS
// build.
#ifndef LINECOUNT_POOL_H
#define LINECOUNT_POOL_H

#include <stddef.h>
#include <stdint.h>

#include "budget.h"

// Where the ranges that workers count of a regular file of size bytes
// start: starts[0] is 0. Returns how many; 1 for a file too small to cut,
// which is read whole.
int plan_ranges(int64_t size, int workers, int64_t starts[]);

// Starts threads workers (1 to budget_most_workers), each reading block
// bytes at a time, their batched reads through io_uring where rings and
// the system allow; fewer where memory is short. Returns false, with none
// running, when no thread can be started.
bool pool_start(int threads, size_t block, bool rings);

// Hands over an open regular file, which a worker counts and closes: its
// name's index, its handle, its size and its ranges, as from
// plan_ranges(). It waits while the budget's most are held.
void pool_add(int name, int fd, int64_t size, const int64_t *starts,
	      int ranges);

// Lets the workers count the names from from on ahead of the main
// thread, which waits. They look at each name, with nothing opened; open
// at once every name that looks like a regular file the process may read,
// once every name before it did; and count what opens as a regular file,
// each only once every name before it has opened. They stop at the first
// name that does not look openable, does not open, or opens as some other
// kind of file, and at the first failed read: what they opened after it
// is closed unread. Returns that name's index, or names_known(); *fd is
// its handle when they opened it, else -1. They hold at most the
// budget's handles at once (budget.h), fewer when the process is short
// of them.
int pool_count_ahead(int from, int *fd);

// words_read_more() at the main thread's turn, while the workers run:
// once no worker reads the names.
bool pool_read_names();

// Waits until every file handed over is counted and closed, then adds
// the workers' counts to *lines. Returns the index of the first file, in
// the order of the names, that could not be read, or -1 when none
// failed.
int pool_wait(int64_t *lines);

// pool_wait(), then tells the threads to end, without waiting for them:
// they keep their memory for the next pool_start().
int pool_stop(int64_t *lines);

// pool_stop(), then waits until every thread has ended and gives back
// all the memory the workers held, for the names, which come first.
int pool_end(int64_t *lines);

// At the end of the run: joins the threads told to end, which have ended
// or are about to; threads still waiting for work are left to the exit.
void pool_leave();

#endif
