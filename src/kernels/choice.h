// The choice among the kernels of list.h: their values and names, the
// look at the CPU, the choice made at start, and the one call of a kernel.
#ifndef LINECOUNT_KERNELS_CHOICE_H
#define LINECOUNT_KERNELS_CHOICE_H

#include <stddef.h>
#include <stdint.h>

// How count_file() counts whole blocks: with a kernel of list.h, in its
// order there, or with the chunk loop alone, which every build and CPU
// has and which comes last.
enum count_kernel {
#define KERNEL(id, name, label, runs) kernel_##id,
#include "list.h"
#undef KERNEL
	kernel_plain
};

// How many kernels this build has: none on DOS.
constexpr int kernels_built = kernel_plain;

// Whether this build has kernel k and this CPU can run it.
bool kernel_available(count_kernel k);

// What the tests, the fuzz targets and LINECOUNT_WANT_KERNEL call k, and
// what the benchmark's page calls it.
const char *kernel_name(count_kernel k);
const char *kernel_label(count_kernel k);

// Chooses, and returns, the kernel count_file() uses: the first of list.h
// available. main() calls it at start, before any other thread exists, so
// that the workers only read the choice.
count_kernel kernel_choose();

// The kernel count_file() uses: the chunk loop alone until kernel_choose()
// or set_kernel() is called.
count_kernel kernel_in_use();

// For tests and benchmarks: count with k from now on. Returns false, and
// changes nothing, when k is not available. Not while workers count.
bool set_kernel(count_kernel k);

// The bulk count of p[0, n) by kernel k (see bulk_count.h): the bytes it
// settles, none with the chunk loop alone.
size_t bulk_count(count_kernel k, const unsigned char *p, size_t n,
		  int64_t *lines);

#endif
