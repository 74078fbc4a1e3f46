// The bulk count with AVX2 masks and POPCNT, for the CPUs that have them.
//
// This file alone is built with -mavx2 -mpopcnt, and count.cc calls it
// only after asking the CPU. So that none of its code can stand in for
// another file's, it defines no inline or template function with
// external linkage: everything but bulk_count_avx2() is static.
#include "bulk_count.h"

#include <immintrin.h>

// The least of (v, v ^ Ctrl-Z) over the bytes seen: a zero byte in it is
// a NUL or a Ctrl-Z. Each kernel has its own, so it has no linkage.
namespace {
struct rare_acc {
	__m256i least;
};
} // namespace

#include "scan.h"

static inline rare_acc rare_start()
{
	return {_mm256_set1_epi8(-1)};
}

static inline bool rare_seen(rare_acc acc)
{
	return _mm256_movemask_epi8(_mm256_cmpeq_epi8(
		       acc.least, _mm256_setzero_si256())) != 0;
}

// The white space of 32 bytes. Each of the six is the table's entry at its
// low four bits, no other byte is, and the shuffle gives 0 for the bytes
// from 0x80 on.
static inline __m256i white(__m256i v)
{
	const __m256i table =
		_mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v',
				 '\f', '\r', 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0,
				 '\t', '\n', '\v', '\f', '\r', 0, 0);
	return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

static inline uint64_t movemask(__m256i lo, __m256i hi)
{
	return (uint64_t)(unsigned)_mm256_movemask_epi8(lo) |
	       (uint64_t)(unsigned)_mm256_movemask_epi8(hi) << 32;
}

static inline masks window_masks(const unsigned char *p, rare_acc *acc)
{
	const __m256i lf = _mm256_set1_epi8('\n'),
		      ctrl_z = _mm256_set1_epi8(0x1a);
	__m256i a = _mm256_loadu_si256((const __m256i *)p);
	__m256i b = _mm256_loadu_si256((const __m256i *)(p + 32));

	__m256i ra = _mm256_min_epu8(a, _mm256_xor_si256(a, ctrl_z));
	__m256i rb = _mm256_min_epu8(b, _mm256_xor_si256(b, ctrl_z));
	acc->least = _mm256_min_epu8(acc->least, _mm256_min_epu8(ra, rb));
	return {movemask(white(a), white(b)),
		movemask(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, lf)),
		0};
}

static inline masks window_masks_exact(const unsigned char *p)
{
	const __m256i lf = _mm256_set1_epi8('\n'),
		      zero = _mm256_setzero_si256();
	__m256i a = _mm256_loadu_si256((const __m256i *)p);
	__m256i b = _mm256_loadu_si256((const __m256i *)(p + 32));

	return {movemask(white(a), white(b)),
		movemask(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, lf)),
		movemask(_mm256_cmpeq_epi8(a, zero),
			 _mm256_cmpeq_epi8(b, zero))};
}

// Where the k-th of eight 32-byte loads over p[0, 254) starts: the last
// one ends at byte 254, overlapping the one before.
static inline size_t start_of(size_t k)
{
	return k < 7 ? 32 * k : piece - 32;
}

static inline bool piece_has_cr(const unsigned char *p)
{
	const __m256i cr = _mm256_set1_epi8('\r');
	__m256i any = _mm256_setzero_si256();
	for (size_t k = 0; k < 8; k++)
		any = _mm256_or_si256(
			any, _mm256_cmpeq_epi8(
				     _mm256_loadu_si256((
					     const __m256i *)(p + start_of(k))),
				     cr));
	return !_mm256_testz_si256(any, any);
}

__attribute__((always_inline)) static inline int
piece_count(const unsigned char *p, size_t *len)
{
	// With bit 4 set, LF and Ctrl-Z are 0x1a and CR is 0x1d: the table's
	// entries at their low four bits. GS (0x1d) is taken for a CR.
	const __m256i table = _mm256_setr_epi8(
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1a, 0, 0, 0x1d, 0, 0, 0, 0, 0,
		0, 0, 0, 0, 0, 0, 0, 0x1a, 0, 0, 0x1d, 0, 0);
	const __m256i bit4 = _mm256_set1_epi8(0x10);
	__m256i any = _mm256_setzero_si256();
	for (size_t k = 0; k < 8; k++) {
		__m256i x = _mm256_or_si256(
			_mm256_loadu_si256((const __m256i *)(p + start_of(k))),
			bit4);
		any = _mm256_or_si256(
			any,
			_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, x), x));
	}
	// The chunk's deciding byte is its first that is not white space.
	unsigned ink = (unsigned)_mm256_movemask_epi8(
		_mm256_xor_si256(white(_mm256_loadu_si256((const __m256i *)p)),
				 _mm256_set1_epi8(-1)));
	if (_mm256_testz_si256(any, any))
		return whole_piece_count(p, ink, len);
	// The first LF or Ctrl-Z, if any, ends the chunk or the text.
	const __m256i lf = _mm256_set1_epi8(0x1a);
	size_t k = 0;
	unsigned at = 0;
	for (; k < 8 && at == 0; k++)
		at = (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(
			_mm256_or_si256(
				_mm256_loadu_si256(
					(const __m256i *)(p + start_of(k))),
				bit4),
			lf));
	if (at == 0)
		return -1;
	return line_piece_count(p, start_of(k - 1) + (size_t)__builtin_ctz(at),
				ink, 32, len);
}

size_t bulk_count_avx2(const unsigned char *p, size_t n, int64_t *lines)
{
	return bulk_scan(p, n, lines);
}
