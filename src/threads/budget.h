// How much the workers may hold and take at once: handles, names being
// opened, files handed over and files read in one batch. Not in the DOS
// build.
#ifndef LINECOUNT_BUDGET_H
#define LINECOUNT_BUDGET_H

// The most workers, each with a buffer of its own, and the most ranges of
// one file.
constexpr int budget_most_workers = 16;
constexpr int budget_most_ranges = 64;
// The files the workers hold at once, opened ahead, handed over or being
// counted: the size of their table.
constexpr int budget_most_files = 1024;
// Files the main thread hands over at once, each to be counted whole or
// in ranges: a few batches' worth, so that no worker waits for the next.
constexpr int budget_most_added = 64;

struct budget {
	// Handles for the names ahead, from their open to their close:
	// within the process's limit, less what it holds besides, so that
	// the opening never runs far ahead of the count.
	int most_held;
	int most_opened; // names a worker opens at once, 1 to ahead_most_opened
	int most_taken;  // whole files a worker takes at once, at least 1
	int most_added;  // files the main thread hands over at once
	// The table of handles is grown to hold this many before the
	// threads start.
	int handles;
};

// Whether batched reads may set up rings, each of which holds a handle
// for the rest of the run: only where the limit leaves plenty, so that a
// name one thread could open never fails for want of them.
bool budget_rings_fit(int handles_limit);

// The budget of workers workers (1 to budget_most_workers), with batched
// reads or without, under the process's limit on handles.
budget budget_for(int workers, bool batched, int handles_limit);

#endif
