// The count of non-blank lines: the run's total and the count of one file.
#ifndef LINECOUNT_COUNT_H
#define LINECOUNT_COUNT_H

#include <stdint.h>

#include "text_stream.h"

// Non-blank lines over every file of the run. 64 bits: a 32-bit total
// overflows on a few gigabytes of short lines.
extern int64_t line_total;

// The number of white-space bytes (tab, LF, VT, FF, CR, space) at the
// start of a NUL-terminated chunk.
int leading_space_length(const char *chunk);

// Adds the non-blank chunks of an open stream to *s->lines (line_total,
// unless a worker counts it), reading until its end of file or a read
// error; text_error() tells which.
void count_file(text_stream *s);

// The same, one chunk at a time: the definition of the count, which the
// bulk path inside count_file() must match.
void count_file_plain(text_stream *s);

// How count_file() counts whole blocks: not at all (the chunk loop alone),
// with SSE2 (every x86-64 CPU), with AVX2 (with POPCNT and BMI1), with
// NEON (every AArch64 CPU, and the 32-bit ARM CPUs that have it) or a
// word at a time (any CPU).
enum count_kernel {
	kernel_plain,
	kernel_sse2,
	kernel_avx2,
	kernel_neon,
	kernel_swar
};

// Whether this build has kernel k and this CPU can run it.
bool kernel_available(count_kernel k);

// Chooses, and returns, the kernel count_file() uses: the fastest
// available. main() calls it at start, before any other thread exists, so
// that the workers only read the choice.
count_kernel kernel_choose();

// The kernel count_file() uses: the chunk loop alone until kernel_choose()
// or set_kernel() is called.
count_kernel kernel_in_use();

// For tests and benchmarks: count with k from now on. Returns false, and
// changes nothing, when k is not available. Not while workers count.
bool set_kernel(count_kernel k);

#endif
