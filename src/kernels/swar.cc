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
// Each aligned word read holds a byte of the text, so it lies in the
// text's pages and cannot fault, though it may hold bytes before or after.
#define LINECOUNT_ALIGNED_LOADS 1

static inline uint64_t aligned_word(uintptr_t a)
{
	uint64_t x;
	memcpy(&x, __builtin_assume_aligned((const void *)a, 8), sizeof x);
	return x;
}
#endif

namespace {
// Reads the words at p, p + 8, and so on.
struct word_reader {
	const unsigned char *p;
#ifdef LINECOUNT_ALIGNED_LOADS
	uintptr_t a; // the aligned word that holds *p, as read into lo
	unsigned sh; // the bits of it before *p
	uint64_t lo;
#endif
};
} // namespace

static inline word_reader reader_at(const unsigned char *p)
{
#ifdef LINECOUNT_ALIGNED_LOADS
	uintptr_t a = (uintptr_t)p & ~(uintptr_t)7;
	return {p, a, (unsigned)((uintptr_t)p & 7) * 8, aligned_word(a)};
#else
	return {p};
#endif
}

// The word at r->p, and r->p moved on by 8. With aligned loads this reads
// the aligned word after the one that holds r->p, so a byte of the text
// must follow the word.
static inline uint64_t next_word(word_reader *r)
{
#ifdef LINECOUNT_ALIGNED_LOADS
	r->a += 8;
	uint64_t hi = aligned_word(r->a);
	uint64_t x = r->lo >> r->sh | hi << 1 << (63 - r->sh);
	r->lo = hi;
	r->p += 8;
	return x;
#else
	uint64_t x = load(r->p);
	r->p += 8;
	return x;
#endif
}

// The word at r->p, reading nothing past its last byte.
static inline uint64_t last_word(const word_reader *r)
{
#ifdef LINECOUNT_ALIGNED_LOADS
	uint64_t hi = aligned_word(((uintptr_t)r->p + 7) & ~(uintptr_t)7);
	return r->lo >> r->sh | hi << 1 << (63 - r->sh);
#else
	return load(r->p);
#endif
}

// x[k] = the 8 bytes at p + 8k, for k < n.
static inline void load_words(const unsigned char *p, size_t n, uint64_t *x)
{
	word_reader r = reader_at(p);
	for (size_t k = 0; k + 1 < n; k++)
		x[k] = next_word(&r);
	x[n - 1] = last_word(&r);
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
	uint64_t spread = UINT64_C(0x0002040810204081);
#if defined(__s390x__)
	// Hidden from GCC, which would make the multiply 14 shifts and adds.
	__asm__("" : "+r"(spread));
#endif
	return (x & tops) * spread >> 56;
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

// A piece is read as 32 words: 31 from its start, and one that ends at
// its byte 254, overlapping the one before.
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
	word_reader r = reader_at(p);
	uint64_t any = 0;
	for (size_t k = 0; k < 31; k++)
		any |= has_zero(next_word(&r) ^ ones * '\r');
	r = reader_at(p + start_of(31));
	return (any | has_zero(last_word(&r) ^ ones * '\r')) != 0;
}

// The top bit of each byte of x that may end a piece's chunk early or
// move its end: LF, CR and Ctrl-Z, and with them VT, FF, ESC, FS and GS,
// the bytes that are 10 to 13 with bit 4 cleared. Other bits are noise.
static inline uint64_t may_end(uint64_t x)
{
	uint64_t z = x & ones * 0x6f;
	return (z + ones * (0x80 - 10)) & ~(z + ones * (0x80 - 14)) & ~x;
}

// The top bit of each LF or Ctrl-Z of x, exactly: with bit 4 set, both
// are 0x1a.
static inline uint64_t lf_or_ctrl_z(uint64_t x)
{
	return nul_bytes((x | ones * 0x10) ^ ones * 0x1a);
}

__attribute__((always_inline)) static inline int
piece_count(const unsigned char *p, size_t *len)
{
	word_reader r = reader_at(p);
	uint64_t x0 = next_word(&r), x1 = next_word(&r);
	uint64_t any = may_end(x0) | may_end(x1);
	for (size_t k = 2; k < 31; k++)
		any |= may_end(next_word(&r));
	r = reader_at(p + start_of(31));
	any |= may_end(last_word(&r));
	// The chunk's deciding byte is its first that is not white space.
	unsigned ink = (unsigned)(gather(~classify(x0).w) |
				  gather(~classify(x1).w) << 8);
	if ((any & tops) == 0)
		return whole_piece_count(p, ink, len);
	// The first LF or Ctrl-Z, if any, ends the chunk or the text.
	r = reader_at(p);
	for (size_t k = 0; k < 31; k++) {
		uint64_t at = lf_or_ctrl_z(next_word(&r));
		if (at != 0)
			return line_piece_count(p, 8 * k + trail_zeros(at) / 8,
						ink, 16, len);
	}
	r = reader_at(p + start_of(31));
	uint64_t at = lf_or_ctrl_z(last_word(&r));
	if (at == 0)
		return -1;
	return line_piece_count(p, start_of(31) + trail_zeros(at) / 8, ink, 16,
				len);
}

size_t bulk_count_swar(const unsigned char *p, size_t n, int64_t *lines)
{
	return bulk_scan(p, n, lines);
}
