// What a worker does with the files it takes: whole ones a batch at a
// time, large ones a range at a time, and the count of each file once
// its last job is done. Not in the DOS build.
#ifndef LINECOUNT_JOBS_H
#define LINECOUNT_JOBS_H

#include "pool_state.h"

// Queues a file, whole or in its ranges, with the lock held and room for
// it: a cut, where it has ranges, and a free entry.
void queue_file(int name, int fd, int64_t size, uint64_t inode,
		const int64_t *starts, int ranges);

// Takes jobs, with the lock held: one range, or whole files from the
// sweep, into taken[], and whether each is to be skipped. Returns how
// many.
int take_jobs(const pool_worker *w, pool_job taken[], bool skipped[]);

// Counts the jobs taken, without the lock, into results[].
void count_jobs(pool_worker *w, int reader, int n, const pool_job taken[],
		const bool skipped[], range_result results[]);

// Stores, with the lock held, what a worker's jobs found, and finishes
// each file whose last job it was. Returns how many handles it left in
// closing[] to close.
int store_results(pool_worker *w, int n, const pool_job taken[],
		  const range_result results[], int closing[]);

#endif
