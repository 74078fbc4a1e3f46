// The bulk count: whole runs of chunks counted in place with SSE2 masks.
//
// A chunk counts when its first byte outside the six white-space bytes
// comes before its end and is not NUL. Dropped CRs are white space, so
// they never change that byte; they only move where a long line's 254-byte
// pieces end, which is why a piece holding a CR is left to the chunk read.
// Each chunk start is a fresh start for the reader, so counting may stop
// and resume at any of them.
//
// Per 64 bytes: Z marks white space other than LF, INK the bytes that make
// a chunk count. Adding a bit at each chunk start to Z carries through the
// run of Z after it and lands on the first byte that is not Z: the chunk's
// deciding byte, or its LF when it is blank.
#include "bulk_count.h"

#include <cstring>
#include <emmintrin.h>

static const size_t piece = 254;

struct masks {
	uint64_t z; // tab, VT, FF, CR, space
	uint64_t lf;
	uint64_t ink; // neither white space nor NUL
};

static inline uint64_t movemask(__m128i v, size_t k)
{
	return (uint64_t)(unsigned)_mm_movemask_epi8(v) << (16 * k);
}

static inline masks load_masks(const unsigned char *p)
{
	// v + 119 wraps bytes 9 to 13 onto -128 to -124, and no other byte.
	const __m128i shift = _mm_set1_epi8(119), low = _mm_set1_epi8(-123);
	const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n');
	const __m128i zero = _mm_setzero_si128();
	uint64_t ws = 0, nl = 0;
	__m128i least = _mm_set1_epi8(-1);

	for (size_t k = 0; k < 4; k++) {
		__m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
		__m128i w = _mm_cmplt_epi8(_mm_add_epi8(v, shift), low);
		w = _mm_or_si128(w, _mm_cmpeq_epi8(v, space));
		ws |= movemask(w, k);
		nl |= movemask(_mm_cmpeq_epi8(v, lf), k);
		least = _mm_min_epu8(least, v);
	}
	masks m = {ws & ~nl, nl, ~ws};
	// NUL is rare in text: look for where only when there is one.
	if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0)
		for (size_t k = 0; k < 4; k++) {
			__m128i v =
				_mm_loadu_si128((const __m128i *)(p + 16 * k));
			m.ink &= ~movemask(_mm_cmpeq_epi8(v, zero), k);
		}
	return m;
}

// Baseline x86-64 has no POPCNT instruction, and the compiler's fallback
// is a call; this is a few instructions inline.
static inline int64_t bit_count(uint64_t x)
{
	x = x - ((x >> 1) & UINT64_C(0x5555555555555555));
	x = (x & UINT64_C(0x3333333333333333)) +
	    ((x >> 2) & UINT64_C(0x3333333333333333));
	x = (x + (x >> 4)) & UINT64_C(0x0f0f0f0f0f0f0f0f);
	return (int64_t)((x * UINT64_C(0x0101010101010101)) >> 56);
}

// The count so far, across 64-byte windows.
struct scan {
	size_t settled;    // the last chunk start reached
	uint64_t start_in; // a chunk starts at the next window's byte 0
	uint64_t carry;    // a search for a deciding byte runs on
	int64_t found;     // deciding bytes seen
	int64_t open;      // of them, after settled: at most one
};

// One window at offset o. starts holds the chunk starts that are not
// after an LF; piece_at is where such a start is, or 64 for none.
static inline void scan_window(scan *sc, masks m, size_t o, uint64_t starts,
			       unsigned piece_at)
{
	starts |= (m.lf << 1) | sc->start_in;
	sc->start_in = m.lf >> 63;

	uint64_t sum = m.z + starts;
	uint64_t c = sum < m.z;
	uint64_t found = sum + sc->carry;
	sc->carry = c | (found < sum);
	uint64_t deciding = found & m.ink;
	sc->found += bit_count(deciding);

	if (m.lf != 0) {
		unsigned last = 63 - (unsigned)__builtin_clzll(m.lf);
		sc->settled = o + last + 1;
		sc->open = (deciding >> last) != 0;
	} else if (piece_at < 64) {
		sc->settled += piece;
		sc->open = (deciding >> piece_at) != 0;
	} else {
		sc->open |= deciding != 0;
	}
}

size_t bulk_count(const unsigned char *p, size_t n, int64_t *lines)
{
	scan sc = {0, 1, 0, 0, 0};
	size_t o = 0;

	for (;;) {
		// The open line's next piece, if it is long, starts a piece
		// after the last chunk start; until then no window holds one.
		for (; o + 64 <= n && sc.settled + piece >= o + 64; o += 64)
			scan_window(&sc, load_masks(p + o), o, 0, 64);
		if (o + 64 > n)
			break;

		masks m = load_masks(p + o);
		unsigned b = (unsigned)(sc.settled + piece - o);
		uint64_t starts = 0;
		if ((m.lf & ((UINT64_C(1) << b) - 1)) != 0) {
			b = 64; // the line ends before the piece
		} else {
			if (memchr(p + sc.settled, '\r', piece) != nullptr)
				break;
			// The byte before the piece ends the last one's search.
			if (b == 0)
				sc.carry = 0;
			else
				m.z &= ~(UINT64_C(1) << (b - 1));
			starts = UINT64_C(1) << b;
		}
		scan_window(&sc, m, o, starts, b);
		o += 64;
	}
	*lines += sc.found - sc.open;
	return sc.settled;
}
