// The settings from the environment, read once at the start of the run.
// Not in the DOS build.
#ifndef LINECOUNT_SETTINGS_H
#define LINECOUNT_SETTINGS_H

struct settings {
	int threads; // 1 to budget_most_workers: the workers wanted
	bool rings;  // whether batched reads may go to io_uring
};
// Without LINECOUNT_THREADS, one a CPU up to this many, the most workers:
// on 15 CPUs, small files in the page cache were counted in three
// quarters of the time that 8 threads took, a tree's from a list or a
// walk alike.
constexpr int settings_default_threads = 16;
// The most LINECOUNT_THREADS may ask for, which it takes as
// budget_most_workers: enough for a script's "as many as the CPUs",
// few enough that a typo is caught.
constexpr int settings_most_asked = 1024;

// Reads LINECOUNT_THREADS, a whole number from 1 to settings_most_asked,
// one a CPU when unset, and LINECOUNT_IO_URING, 0 or 1, 1 when unset.
// Returns false, after the message, on any other value.
bool settings_read(settings *s);

#endif
