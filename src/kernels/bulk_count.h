// The bulk counts: whole runs of chunks counted in place, one kernel for
// each instruction set they are built for.
#ifndef LINECOUNT_KERNELS_BULK_COUNT_H
#define LINECOUNT_KERNELS_BULK_COUNT_H

#include <cstddef>
#include <cstdint>

// Counts, as the chunk-by-chunk loop would, the chunks that lie whole in
// p[0, n), p being where a chunk starts. Stops at the last chunk start it
// can vouch for: before the line that runs past the last full 64 bytes,
// before a piece of a long line that holds a CR (which would move the
// piece's end), and before the line that holds the first Ctrl-Z, which
// ends the text. Adds the count to *lines and returns the bytes settled.
size_t bulk_count_sse2(const unsigned char *p, size_t n, int64_t *lines);

// The same with AVX2 and POPCNT: only for a CPU that has both.
size_t bulk_count_avx2(const unsigned char *p, size_t n, int64_t *lines);

// The same with NEON: for every AArch64 CPU, and for a 32-bit ARM CPU
// that has it.
size_t bulk_count_neon(const unsigned char *p, size_t n, int64_t *lines);

// The same a word at a time (64 bits, or 32 on a 32-bit CPU), for any CPU.
size_t bulk_count_swar(const unsigned char *p, size_t n, int64_t *lines);

#endif
