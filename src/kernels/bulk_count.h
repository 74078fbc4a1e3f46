// The bulk counts: whole runs of chunks counted in place, one kernel for
// each instruction set they are built for.
#ifndef LINECOUNT_KERNELS_BULK_COUNT_H
#define LINECOUNT_KERNELS_BULK_COUNT_H

#include <stddef.h>
#include <stdint.h>

// Each kernel of list.h, bulk_count_<id>(), counts, as the chunk-by-chunk
// loop would, the chunks that lie whole in p[0, n), p being where a chunk
// starts. It stops at the last chunk start it can vouch for: before the
// line that runs past the last full 64 bytes, before a piece of a long
// line that holds a CR (which would move the piece's end), and before the
// line that holds the first Ctrl-Z, which ends the text. It adds the count
// to *lines and returns the bytes settled.
#define KERNEL(id, name, label, runs)                                          \
	size_t bulk_count_##id(const unsigned char *p, size_t n,               \
			       int64_t *lines);
#include "list.h"
#undef KERNEL

#endif
