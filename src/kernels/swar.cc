// The bulk count a word at a time, for every CPU without a vector kernel
// of ours: the masks made with ordinary arithmetic, 8 bytes at once, or 4
// on a 32-bit CPU.
//
// Each byte's answer is made in its top bit, with adds that cannot carry
// into the next byte, and the top bits of a word are gathered into one
// byte by a multiply. Words are loaded little-endian on every CPU, so that
// bit i of a mask is always byte i.
#include "bulk_count.h"

#include <string.h>

// 64 bits, but 32 on a 32-bit CPU: there each 64-bit operation takes two
// instructions, and the eight words of a window more registers than it
// has, which GCC spilled (10.4 instructions a byte of code on 32-bit ARM).
#if UINTPTR_MAX == 0xffffffff
typedef uint32_t word;
#else
typedef uint64_t word;
#endif

// Whether a window held a byte below 32 other than tab to CR: the AND of
// the words' tests, a clear top bit in it is a NUL, a Ctrl-Z or another
// rare control byte. Each kernel has its own, so it has no linkage.
namespace {
struct rare_acc {
	word none;
};
} // namespace

#include "scan.h"

static const size_t word_bytes = sizeof(word);
static const word ones = (word) ~(word)0 / 0xff;
static const word tops = ones * 0x80;
static const word lows = ones * 0x7f;

static inline word load(const unsigned char *p)
{
	word x;
	memcpy(&x, p, sizeof x);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	x = sizeof x == 8 ? (word)__builtin_bswap64(x)
			  : (word)__builtin_bswap32((uint32_t)x);
#endif
	return x;
}

#if defined(__riscv) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// GCC splits an unaligned 8-byte load on RISC-V into 8 byte loads, since
// many cores trap on it; two aligned loads and shifts make it instead.
// Each aligned word read holds a byte of the text, so it lies in the
// text's pages and cannot fault, though it may hold bytes before or after.
#define LINECOUNT_ALIGNED_LOADS 1

static inline word aligned_word(uintptr_t a)
{
	word x;
	memcpy(&x, __builtin_assume_aligned((const void *)a, sizeof x),
	       sizeof x);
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
	word lo;
#endif
};
} // namespace

static inline word_reader reader_at(const unsigned char *p)
{
#ifdef LINECOUNT_ALIGNED_LOADS
	uintptr_t a = (uintptr_t)p & ~(uintptr_t)(word_bytes - 1);
	return {p, a, (unsigned)((uintptr_t)p & (word_bytes - 1)) * 8,
		aligned_word(a)};
#else
	return {p};
#endif
}

// The word at r->p, and r->p moved on by a word. With aligned loads this
// reads the aligned word after the one that holds r->p, so a byte of the
// text must follow the word.
static inline word next_word(word_reader *r)
{
#ifdef LINECOUNT_ALIGNED_LOADS
	r->a += word_bytes;
	word hi = aligned_word(r->a);
	word x = r->lo >> r->sh | hi << 1 << (8 * word_bytes - 1 - r->sh);
	r->lo = hi;
	r->p += word_bytes;
	return x;
#else
	word x = load(r->p);
	r->p += word_bytes;
	return x;
#endif
}

// The word at r->p, reading nothing past its last byte.
static inline word last_word(const word_reader *r)
{
#ifdef LINECOUNT_ALIGNED_LOADS
	word hi = aligned_word(((uintptr_t)r->p + word_bytes - 1) &
			       ~(uintptr_t)(word_bytes - 1));
	return r->lo >> r->sh | hi << 1 << (8 * word_bytes - 1 - r->sh);
#else
	return load(r->p);
#endif
}

// The words of a 64-byte window.
static const size_t window_words = 64 / word_bytes;

// The top bit of each byte of x that is below 0x80 and whose low seven
// bits are not c: a byte is c where its bit is clear in x | result.
static inline word not_byte(word lo7, uint8_t c)
{
	return (lo7 ^ ones * c) + lows;
}

// The top bits of x, byte i's as bit i.
static inline word gather(word x)
{
#if UINTPTR_MAX == 0xffffffff
	return (x & tops) * 0x00204081 >> 28;
#else
	uint64_t spread = UINT64_C(0x0002040810204081);
#if defined(__s390x__)
	// Hidden from GCC, which would make the multiply 14 shifts and adds.
	__asm__("" : "+r"(spread));
#endif
	return (x & tops) * spread >> 56;
#endif
}

namespace {
// One word's classes, in the top bit of each byte.
struct word_class {
	word w;    // tab, LF, VT, FF, CR, space
	word lf;   // LF
	word none; // clear for a byte below 32 that is not white space
};
} // namespace

static inline word_class classify(word x)
{
	word lo7 = x & lows;
	word ascii = ~x & tops;
	// Tab to CR: 9 or more, and not 14 or more.
	word ge9 = lo7 + ones * (0x80 - 9);
	word ge14 = lo7 + ones * (0x80 - 14);
	word ctl_white = ge9 & ~ge14;
	word ge32 = lo7 + ones * (0x80 - 32);
	return {ascii & (ctl_white | ~not_byte(lo7, ' ')),
		ascii & ~not_byte(lo7, '\n'), x | ge32 | ctl_white};
}

static inline rare_acc rare_start()
{
	return {(word) ~(word)0};
}

static inline bool rare_seen(rare_acc acc)
{
	return (acc.none & tops) != tops;
}

// Each word is loaded where it is classified, which leaves 32-bit CPUs
// registers for the masks, and the loop unrolled whole, so that each
// word's shift into the mask is a constant: GCC stops short of 16 words.
static inline masks window_masks(const unsigned char *p, rare_acc *acc)
{
	uint64_t ws = 0, nl = 0;
	word none = acc->none;

	word_reader r = reader_at(p);
#pragma GCC unroll 16
	for (unsigned k = 0; k < window_words; k++) {
		word x = k + 1 < window_words ? next_word(&r) : last_word(&r);
		word_class c = classify(x);
		ws |= (uint64_t)gather(c.w) << word_bytes * k;
		nl |= (uint64_t)gather(c.lf) << word_bytes * k;
		none &= c.none;
	}
	acc->none = none;
	return {ws, nl, 0};
}

// The top bit of each NUL byte of x, exactly.
static inline word nul_bytes(word x)
{
	return ~(((x & lows) + lows) | x) & tops;
}

static inline masks window_masks_exact(const unsigned char *p)
{
	uint64_t ws = 0, nl = 0, nul = 0;

	word_reader r = reader_at(p);
#pragma GCC unroll 16
	for (unsigned k = 0; k < window_words; k++) {
		word x = k + 1 < window_words ? next_word(&r) : last_word(&r);
		word_class c = classify(x);
		ws |= (uint64_t)gather(c.w) << word_bytes * k;
		nl |= (uint64_t)gather(c.lf) << word_bytes * k;
		nul |= (uint64_t)gather(nul_bytes(x)) << word_bytes * k;
	}
	return {ws, nl, nul};
}

// A piece is read as whole words from its start, and one that ends at its
// byte 254, overlapping the one before.
static const size_t piece_words = (piece + word_bytes - 1) / word_bytes;

static inline size_t start_of(size_t k)
{
	return k < piece_words - 1 ? word_bytes * k : piece - word_bytes;
}

// Nonzero when x has a zero byte. Only whether is exact: bits above a
// zero byte may be set too.
static inline word has_zero(word x)
{
	return (x - ones) & ~x & tops;
}

static inline bool piece_has_cr(const unsigned char *p)
{
	word_reader r = reader_at(p);
	word any = 0;
	for (size_t k = 0; k + 1 < piece_words; k++)
		any |= has_zero(next_word(&r) ^ ones * '\r');
	r = reader_at(p + start_of(piece_words - 1));
	return (any | has_zero(last_word(&r) ^ ones * '\r')) != 0;
}

// The top bit of each byte of x that may end a piece's chunk early or
// move its end: LF, CR and Ctrl-Z, and with them VT, FF, ESC, FS and GS,
// the bytes that are 10 to 13 with bit 4 cleared. Other bits are noise.
static inline word may_end(word x)
{
	word z = x & ones * 0x6f;
	return (z + ones * (0x80 - 10)) & ~(z + ones * (0x80 - 14)) & ~x;
}

// The top bit of each LF or Ctrl-Z of x, exactly: with bit 4 set, both
// are 0x1a.
static inline word lf_or_ctrl_z(word x)
{
	return nul_bytes((x | ones * 0x10) ^ ones * 0x1a);
}

// The words of a piece's first 16 bytes, whose ink piece_count() gathers.
static const size_t ink_words = 16 / word_bytes;

__attribute__((always_inline)) static inline int
piece_count(const unsigned char *p, size_t *len)
{
	word_reader r = reader_at(p);
	word first[ink_words];
	word any = 0;
	for (size_t k = 0; k < ink_words; k++) {
		first[k] = next_word(&r);
		any |= may_end(first[k]);
	}
	for (size_t k = ink_words; k + 1 < piece_words; k++)
		any |= may_end(next_word(&r));
	r = reader_at(p + start_of(piece_words - 1));
	any |= may_end(last_word(&r));
	// The chunk's deciding byte is its first that is not white space.
	unsigned ink = 0;
	for (size_t k = 0; k < ink_words; k++)
		ink |= (unsigned)gather(~classify(first[k]).w)
		       << word_bytes * k;
	if ((any & tops) == 0)
		return whole_piece_count(p, ink, len);
	// The first LF or Ctrl-Z, if any, ends the chunk or the text.
	r = reader_at(p);
	for (size_t k = 0; k + 1 < piece_words; k++) {
		word at = lf_or_ctrl_z(next_word(&r));
		if (at != 0)
			return line_piece_count(
				p, word_bytes * k + trail_zeros(at) / 8, ink,
				16, len);
	}
	r = reader_at(p + start_of(piece_words - 1));
	word at = lf_or_ctrl_z(last_word(&r));
	if (at == 0)
		return -1;
	return line_piece_count(p,
				start_of(piece_words - 1) + trail_zeros(at) / 8,
				ink, 16, len);
}

size_t bulk_count_swar(const unsigned char *p, size_t n, int64_t *lines)
{
	return bulk_scan(p, n, lines);
}
