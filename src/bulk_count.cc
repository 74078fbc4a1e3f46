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

static inline masks load_masks(const unsigned char *p)
{
	const __m128i nine = _mm_set1_epi8(9), four = _mm_set1_epi8(4);
	const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n');
	const __m128i zero = _mm_setzero_si128();
	masks m = {0, 0, 0};

	for (int k = 0; k < 4; k++) {
		__m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
		// Bytes 9 to 13 are those with v - 9 <= 4, unsigned.
		__m128i t = _mm_sub_epi8(v, nine);
		__m128i ws = _mm_cmpeq_epi8(_mm_min_epu8(t, four), t);
		ws = _mm_or_si128(ws, _mm_cmpeq_epi8(v, space));
		__m128i nl = _mm_cmpeq_epi8(v, lf);
		__m128i nul = _mm_cmpeq_epi8(v, zero);
		uint64_t z =
			(uint16_t)_mm_movemask_epi8(_mm_andnot_si128(nl, ws));
		uint64_t l = (uint16_t)_mm_movemask_epi8(nl);
		uint64_t ink =
			(uint16_t)~_mm_movemask_epi8(_mm_or_si128(ws, nul));
		m.z |= z << (16 * k);
		m.lf |= l << (16 * k);
		m.ink |= ink << (16 * k);
	}
	return m;
}

size_t bulk_count(const unsigned char *p, size_t n, int64_t *lines)
{
	size_t settled = 0;        // the last chunk start reached
	size_t next_piece = piece; // where the open line's next piece starts
	uint64_t start_in = 1;     // a chunk starts at p[0]
	uint64_t carry = 0;        // a search for a deciding byte runs on
	int64_t counted = 0;
	int64_t pending = 0; // deciding bytes past the last start

	for (size_t o = 0; o + 64 <= n; o += 64) {
		masks m = load_masks(p + o);
		uint64_t starts = (m.lf << 1) | start_in;
		start_in = m.lf >> 63;

		// A long line's next piece starts in these 64 bytes. The byte
		// before it ends the previous piece's search.
		uint64_t before_piece = 0;
		bool new_piece = false;
		if (next_piece < o + 64) {
			unsigned b = (unsigned)(next_piece - o);
			before_piece = (UINT64_C(1) << b) - 1;
			if ((m.lf & before_piece) == 0) {
				if (memchr(p + next_piece - piece, '\r',
					   piece) != nullptr)
					break;
				if (b == 0)
					carry = 0;
				else
					m.z &= ~(UINT64_C(1) << (b - 1));
				starts |= UINT64_C(1) << b;
				new_piece = true;
			}
		}

		uint64_t sum = m.z + starts;
		uint64_t c = sum < m.z;
		uint64_t found = sum + carry;
		carry = c | (found < sum);
		uint64_t deciding = found & ~m.z & m.ink;

		if (new_piece) {
			counted += pending + __builtin_popcountll(deciding &
								  before_piece);
			pending = 0;
			deciding &= ~before_piece;
			settled = next_piece;
			next_piece += piece;
		}
		if (m.lf != 0) {
			unsigned last = 63 - (unsigned)__builtin_clzll(m.lf);
			uint64_t ended = (UINT64_C(2) << last) - 1;
			counted += pending +
				   __builtin_popcountll(deciding & ended);
			pending = __builtin_popcountll(deciding & ~ended);
			settled = o + last + 1;
			next_piece = settled + piece;
		} else {
			pending += __builtin_popcountll(deciding);
		}
	}
	*lines += counted;
	return settled;
}
