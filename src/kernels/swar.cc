// The bulk count a 64-bit word at a time, for every CPU without a vector
// kernel of ours: the masks made with ordinary arithmetic, 8 bytes at once.
//
// Each byte's answer is made in its top bit, with adds that cannot carry
// into the next byte, and the 8 top bits of a word are gathered into one
// byte by a multiply. Words are loaded little-endian on every CPU, so that
// bit i of a mask is always byte i.
#include "bulk_count.h"

#include <string.h>

// Whether a window held a byte below 32 other than tab to CR: the AND of
// the words' tests, a clear top bit in it is a NUL, a Ctrl-Z or another
// rare control byte. Each kernel has its own, so it has no linkage.
namespace {
struct rare_acc {
	uint64_t none;
};
} // namespace

#include "scan.h"

static const uint64_t ones = UINT64_C(0x0101010101010101);
static const uint64_t tops = ones * 0x80;
static const uint64_t lows = ones * 0x7f;

static inline uint64_t load(const unsigned char *p)
{
	uint64_t x;
	memcpy(&x, p, sizeof x);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	x = __builtin_bswap64(x);
#endif
	return x;
}

#if defined(__riscv) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// GCC splits an unaligned 8-byte load on RISC-V into 8 byte loads, since
// many cores trap on it; two aligned loads and shifts make it instead.
// Their bytes before p and past the last word's end lie in aligned words
// that hold bytes of the text too, so in its pages: they cannot fault.
#define LINECOUNT_ALIGNED_LOADS 1

static inline uint64_t aligned_word(uintptr_t a)
{
	uint64_t x;
	memcpy(&x, __builtin_assume_aligned((const void *)a, 8), sizeof x);
	return x;
}
#endif

// x[k] = the 8 bytes at p + 8k, for k < n.
static inline void load_words(const unsigned char *p, size_t n, uint64_t *x)
{
#ifdef LINECOUNT_ALIGNED_LOADS
	uintptr_t a = (uintptr_t)p & ~(uintptr_t)7;
	unsigned sh = (unsigned)((uintptr_t)p & 7) * 8;
	uint64_t lo = aligned_word(a);
	for (size_t k = 0; k < n; k++) {
		// The next aligned word; for the last, the one that holds the
		// last byte, which is the same when p is aligned.
		uint64_t hi = aligned_word(
			k + 1 < n ? a + 8 * (k + 1)
				  : ((uintptr_t)p + 8 * n - 1) & ~(uintptr_t)7);
		x[k] = lo >> sh | hi << 1 << (63 - sh);
		lo = hi;
	}
#else
	for (size_t k = 0; k < n; k++)
		x[k] = load(p + 8 * k);
#endif
}

// The top bit of each byte of x that is below 0x80 and whose low seven
// bits are not c: a byte is c where its bit is clear in x | result.
static inline uint64_t not_byte(uint64_t lo7, uint8_t c)
{
	return (lo7 ^ ones * c) + lows;
}

// The 8 top bits of x, byte i's as bit i.
static inline uint64_t gather(uint64_t x)
{
	return (x & tops) * UINT64_C(0x0002040810204081) >> 56;
}

namespace {
// One word's classes, in the top bit of each byte.
struct word_class {
	uint64_t w;    // tab, LF, VT, FF, CR, space
	uint64_t lf;   // LF
	uint64_t none; // clear for a byte below 32 that is not white space
};
} // namespace

static inline word_class classify(uint64_t x)
{
	uint64_t lo7 = x & lows;
	uint64_t ascii = ~x & tops;
	// Tab to CR: 9 or more, and not 14 or more.
	uint64_t ge9 = lo7 + ones * (0x80 - 9);
	uint64_t ge14 = lo7 + ones * (0x80 - 14);
	uint64_t ctl_white = ge9 & ~ge14;
	uint64_t ge32 = lo7 + ones * (0x80 - 32);
	return {ascii & (ctl_white | ~not_byte(lo7, ' ')),
		ascii & ~not_byte(lo7, '\n'), x | ge32 | ctl_white};
}

static inline rare_acc rare_start()
{
	return {~UINT64_C(0)};
}

static inline bool rare_seen(rare_acc acc)
{
	return (acc.none & tops) != tops;
}

static inline masks window_masks(const unsigned char *p, rare_acc *acc)
{
	uint64_t ws = 0, nl = 0, none = acc->none;

	uint64_t x[8];
	load_words(p, 8, x);
	for (unsigned k = 0; k < 8; k++) {
		word_class c = classify(x[k]);
		ws |= gather(c.w) << 8 * k;
		nl |= gather(c.lf) << 8 * k;
		none &= c.none;
	}
	acc->none = none;
	return {ws, nl, 0};
}

// The top bit of each NUL byte of x, exactly.
static inline uint64_t nul_bytes(uint64_t x)
{
	return ~(((x & lows) + lows) | x) & tops;
}

static inline masks window_masks_exact(const unsigned char *p)
{
	uint64_t ws = 0, nl = 0, nul = 0;

	uint64_t x[8];
	load_words(p, 8, x);
	for (unsigned k = 0; k < 8; k++) {
		word_class c = classify(x[k]);
		ws |= gather(c.w) << 8 * k;
		nl |= gather(c.lf) << 8 * k;
		nul |= gather(nul_bytes(x[k])) << 8 * k;
	}
	return {ws, nl, nul};
}

// The 32 words over p[0, 254): the last one ends at byte 254,
// overlapping the one before.
static inline void load_piece(const unsigned char *p, uint64_t x[32])
{
	load_words(p, 31, x);
	load_words(p + piece - 8, 1, x + 31);
}

// Where the k-th of those words starts.
static inline size_t start_of(size_t k)
{
	return k < 31 ? 8 * k : piece - 8;
}

// Nonzero when x has a zero byte. Only whether is exact: bits above a
// zero byte may be set too.
static inline uint64_t has_zero(uint64_t x)
{
	return (x - ones) & ~x & tops;
}

static inline bool piece_has_cr(const unsigned char *p)
{
	uint64_t x[32], any = 0;
	load_piece(p, x);
	for (size_t k = 0; k < 32; k++)
		any |= has_zero(x[k] ^ ones * '\r');
	return any != 0;
}

__attribute__((always_inline)) static inline int
piece_count(const unsigned char *p, size_t *len)
{
	// With bit 4 set, LF and Ctrl-Z are both 0x1a.
	uint64_t x[32], any = 0;
	load_piece(p, x);
	for (size_t k = 0; k < 32; k++)
		any |= has_zero((x[k] | ones * 0x10) ^ ones * 0x1a) |
		       has_zero(x[k] ^ ones * '\r');
	// The chunk's deciding byte is its first that is not white space.
	unsigned ink = (unsigned)(gather(~classify(x[0]).w) |
				  gather(~classify(x[1]).w) << 8);
	if (any == 0)
		return whole_piece_count(p, ink, len);
	// The first LF or Ctrl-Z, if any, ends the chunk or the text.
	size_t k = 0;
	uint64_t at = 0;
	for (; k < 32 && at == 0; k++)
		at = nul_bytes((x[k] | ones * 0x10) ^ ones * 0x1a);
	if (at == 0)
		return -1;
	return line_piece_count(p, start_of(k - 1) + trail_zeros(at) / 8, ink,
				16, len);
}

size_t bulk_count_swar(const unsigned char *p, size_t n, int64_t *lines)
{
	return bulk_scan(p, n, lines);
}
