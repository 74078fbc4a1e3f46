// What a worker does with the files it takes: whole ones a batch at a
// time, large ones a range at a time, and the count of each file once
// its last job is done.
#include "jobs.h"

#include "ahead.h"
#include "count.h"
#include "text_stream.h"

void queue_file(int name, int fd, int64_t size, uint64_t inode,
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
		store_failure(f->name);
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

// A range past the end of its file's text, or of a file after one whose
// read failed, is not read.
int take_jobs(const pool_worker *w, pool_job taken[], bool skipped[])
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
	size_t most_room =
		w->take > least_take ? arena_size : most_room_in_memory;
	int64_t bytes = 0;
	size_t room = 0;
	int n = 0;
	while (pool.whole.length > 0 && n < most) {
		const pool_file *f = &pool.files[sweep_next(&pool.whole)];
		if (n > 0 &&
		    (bytes + f->size > most_bytes ||
		     (pool.batched && room + arena_room(f->size) > most_room)))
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
static void tell_failed_read(const pool_file *f)
{
	if (f->ranges == 1)
		store_failure(f->name);
	else
		pool.reads_failing.fetch_add(1, std::memory_order_relaxed);
}

// Counts taken whole files with one batch of reads. Returns false, with
// nothing read, where the platform has no batched reads.
static bool count_batch(pool_worker *w, int reader, int n,
			const pool_job taken[], const bool skipped[],
			range_result results[])
{
	block_read reads[batch_most_reads];
	int job_of[batch_most_reads];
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
				tell_failed_read(f);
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
			tell_failed_read(f);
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

void count_jobs(pool_worker *w, int reader, int n, const pool_job taken[],
		const bool skipped[], range_result results[])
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
			tell_failed_read(f);
	}
}

int store_results(pool_worker *w, int n, const pool_job taken[],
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
