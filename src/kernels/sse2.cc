// The bulk count with SSE2 masks, for every x86-64 CPU.
#include "bulk_count.h"

#include <emmintrin.h>

// The least of (v, v ^ Ctrl-Z) over the bytes seen: a zero byte in it is
// a NUL or a Ctrl-Z. Each kernel has its own, so it has no linkage.
namespace {
struct rare_acc {
	__m128i least;
};
} // namespace

#include "scan.h"

static inline rare_acc rare_start()
{
	return {_mm_set1_epi8(-1)};
}

static inline bool rare_seen(rare_acc acc)
{
	return _mm_movemask_epi8(
		       _mm_cmpeq_epi8(acc.least, _mm_setzero_si128())) != 0;
}

static inline uint64_t movemask(__m128i v, size_t k)
{
	return (uint64_t)(unsigned)_mm_movemask_epi8(v) << (16 * k);
}

// White space and LF of 16 bytes, as vectors.
static inline void classify(__m128i v, __m128i *ws, __m128i *lf)
{
	// v + 119 wraps bytes 9 to 13 onto -128 to -124, and no other byte.
	__m128i w = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(119)),
				   _mm_set1_epi8(-123));
	*ws = _mm_or_si128(w, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
	*lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
}

static inline masks window_masks(const unsigned char *p, rare_acc *acc)
{
	const __m128i ctrl_z = _mm_set1_epi8(0x1a);
	uint64_t ws = 0, nl = 0;

	for (size_t k = 0; k < 4; k++) {
		__m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
		__m128i w, l;
		classify(v, &w, &l);
		ws |= movemask(w, k);
		nl |= movemask(l, k);
		acc->least = _mm_min_epu8(
			acc->least, _mm_min_epu8(v, _mm_xor_si128(v, ctrl_z)));
	}
	return {ws, nl, 0};
}

static inline masks window_masks_exact(const unsigned char *p)
{
	uint64_t ws = 0, nl = 0, nul = 0;

	for (size_t k = 0; k < 4; k++) {
		__m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
		__m128i w, l;
		classify(v, &w, &l);
		ws |= movemask(w, k);
		nl |= movemask(l, k);
		nul |= movemask(_mm_cmpeq_epi8(v, _mm_setzero_si128()), k);
	}
	return {ws, nl, nul};
}

// Where the k-th of sixteen 16-byte loads over p[0, 254) starts: the last
// one ends at byte 254, overlapping the one before.
static inline size_t start_of(size_t k)
{
	return k < 15 ? 16 * k : piece - 16;
}

static inline bool piece_has_cr(const unsigned char *p)
{
	const __m128i cr = _mm_set1_epi8('\r');
	__m128i any = _mm_setzero_si128();
	for (size_t k = 0; k < 16; k++)
		any = _mm_or_si128(
			any, _mm_cmpeq_epi8(
				     _mm_loadu_si128((
					     const __m128i *)(p + start_of(k))),
				     cr));
	return _mm_movemask_epi8(any) != 0;
}

__attribute__((always_inline)) static inline int
piece_count(const unsigned char *p, size_t *len)
{
	// With bit 4 set, LF and Ctrl-Z are both 0x1a.
	const __m128i bit4 = _mm_set1_epi8(0x10), lf = _mm_set1_epi8(0x1a);
	const __m128i cr = _mm_set1_epi8('\r');
	__m128i any = _mm_setzero_si128();
	for (size_t k = 0; k < 16; k++) {
		__m128i v = _mm_loadu_si128((const __m128i *)(p + start_of(k)));
		any = _mm_or_si128(
			any,
			_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, bit4), lf),
				     _mm_cmpeq_epi8(v, cr)));
	}
	// The chunk's deciding byte is its first that is not white space.
	__m128i ws, nl;
	classify(_mm_loadu_si128((const __m128i *)p), &ws, &nl);
	unsigned ink = ~(unsigned)_mm_movemask_epi8(ws) & 0xffff;
	if (_mm_movemask_epi8(any) == 0)
		return whole_piece_count(p, ink, len);
	// The first LF or Ctrl-Z, if any, ends the chunk or the text.
	size_t k = 0;
	unsigned at = 0;
	for (; k < 16 && at == 0; k++)
		at = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(
			_mm_or_si128(_mm_loadu_si128((
					     const __m128i *)(p + start_of(k))),
				     bit4),
			lf));
	if (at == 0)
		return -1;
	return line_piece_count(p, start_of(k - 1) + (size_t)__builtin_ctz(at),
				ink, 16, len);
}

size_t bulk_count_sse2(const unsigned char *p, size_t n, int64_t *lines)
{
	return bulk_scan(p, n, lines);
}
