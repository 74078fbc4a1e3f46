// The scan shared by the bulk kernels, over masks their own files make.
//
// Each kernel's file defines struct rare_acc, includes this header, then
// defines the five functions declared below. Everything here is static or
// in an unnamed namespace, so each kernel gets its own copy, built for its
// own instruction set: an inline function shared between files built with
// different flags would be one function to the linker, which could keep
// the AVX2 copy for all.
//
// A chunk counts when its first byte outside the six white-space bytes
// comes before its end and is not NUL. Dropped CRs are white space, so
// they never change that byte; they only move where a long line's 254-byte
// pieces end, which is why a piece holding a CR is left to the chunk read.
// Each chunk start is a fresh start for the reader, so counting may stop
// and resume at any of them.
//
// Per 64-byte window: w marks the white space, LF included, and lf the
// LFs. In w + lf, the carry out of each LF runs through the white space
// after it, blank lines included, and lands on the first byte that is not
// white space: the deciding byte of the next line that is not blank. A
// search still running at the end of a window carries into the next.
//
// In long lines, where a 254-byte piece ends, the windows hand over to a
// count of one chunk at a time, each settled from its own 254 bytes, and
// take over again at the first chunk that cannot be, or after a line of a
// single chunk.
#ifndef LINECOUNT_KERNELS_SCAN_H
#define LINECOUNT_KERNELS_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {
struct masks {
	uint64_t w;   // tab, LF, VT, FF, CR, space
	uint64_t lf;  // LF
	uint64_t nul; // NUL, where the window was looked at for it
};
} // namespace

// What the kernel's file defines. NUL and Ctrl-Z are rare in text, so the
// fast masks leave them out and only gather, in a rare_acc, whether one
// went by; a stretch that held one is scanned again with exact masks.
static inline rare_acc rare_start();
static inline bool rare_seen(rare_acc acc);
static inline masks window_masks(const unsigned char *p, rare_acc *acc);
static inline masks window_masks_exact(const unsigned char *p);
// Whether p[0, 254) holds a CR.
static inline bool piece_has_cr(const unsigned char *p);
// The count, 1 or 0, of the chunk that starts at p, read from p[0, 254)
// alone, with *len set to its bytes: 254, or those up to and with the LF
// that ends it, and 2 added in that case. -1 when the windows must count
// it: a CR before its end (or, with AVX2, GS, taken for one), a Ctrl-Z,
// or only white space in its first 32 bytes (16 with SSE2, NEON and the
// word at a time) and in what comes before its LF.
static inline int piece_count(const unsigned char *p, size_t *len);

// Whether the compiler makes a bit count, and leading and trailing zeros,
// of single instructions: not on baseline x86-64 (no POPCNT), on RISC-V
// without Zbb or on 32-bit ARM, where some would be calls into libgcc.
#if defined(__POPCNT__) || defined(__aarch64__) || defined(__s390x__) ||       \
	defined(__riscv_zbb) || defined(_ARCH_PWR7)
#define LINECOUNT_BIT_COUNT_INSN 1
#endif
#if defined(__riscv) && !defined(__riscv_zbb)
#define LINECOUNT_BIT_SCAN_CALLS 1
#endif

static inline int64_t bit_count(uint64_t x)
{
#ifdef LINECOUNT_BIT_COUNT_INSN
	return __builtin_popcountll(x);
#elif defined(__arm__) && defined(__ARM_NEON)
	// 32-bit ARM counts bits in NEON registers alone.
	uint8x8_t bytes = vcnt_u8(vcreate_u8(x));
	return (int64_t)vget_lane_u64(vpaddl_u32(vpaddl_u16(vpaddl_u8(bytes))),
				      0);
#elif UINTPTR_MAX == 0xffffffff
	// The two halves apart, in 32-bit registers, added once each byte
	// holds its count.
	uint32_t lo = (uint32_t)x, hi = (uint32_t)(x >> 32);
	lo = lo - ((lo >> 1) & 0x55555555);
	hi = hi - ((hi >> 1) & 0x55555555);
	lo = (lo & 0x33333333) + ((lo >> 2) & 0x33333333);
	hi = (hi & 0x33333333) + ((hi >> 2) & 0x33333333);
	uint32_t sum = ((lo + (lo >> 4)) & 0x0f0f0f0f) +
		       ((hi + (hi >> 4)) & 0x0f0f0f0f);
	return (int64_t)((sum * 0x01010101) >> 24);
#else
	// A few instructions inline, where the compiler's fallback is a call.
	x = x - ((x >> 1) & UINT64_C(0x5555555555555555));
	x = (x & UINT64_C(0x3333333333333333)) +
	    ((x >> 2) & UINT64_C(0x3333333333333333));
	x = (x + (x >> 4)) & UINT64_C(0x0f0f0f0f0f0f0f0f);
	return (int64_t)((x * UINT64_C(0x0101010101010101)) >> 56);
#endif
}

// The zero bits above the highest one of x, which is not 0.
static inline unsigned lead_zeros(uint64_t x)
{
#ifdef LINECOUNT_BIT_SCAN_CALLS
	x |= x >> 1;
	x |= x >> 2;
	x |= x >> 4;
	x |= x >> 8;
	x |= x >> 16;
	x |= x >> 32;
	return (unsigned)bit_count(~x);
#else
	return (unsigned)__builtin_clzll(x);
#endif
}

// The zero bits below the lowest one of x, which is not 0.
static inline unsigned trail_zeros(uint64_t x)
{
#ifdef LINECOUNT_BIT_SCAN_CALLS
	return (unsigned)bit_count((x & (0 - x)) - 1);
#elif defined(__arm__)
	// 32-bit ARM counts them in a 32-bit half (RBIT, CLZ), and GCC calls
	// libgcc for 64 bits.
	return (uint32_t)x != 0
		       ? (unsigned)__builtin_ctz((uint32_t)x)
		       : 32 + (unsigned)__builtin_ctz((uint32_t)(x >> 32));
#else
	return (unsigned)__builtin_ctzll(x);
#endif
}

// (a1:a0) + (b1:b0), two windows as one 128-bit sum, with its carry out.
static inline uint64_t add_two(uint64_t a0, uint64_t a1, uint64_t b0,
			       uint64_t b1, uint64_t *s0, uint64_t *s1)
{
#if defined(__x86_64__)
	unsigned long long lo, hi;
	unsigned char c = _addcarry_u64(0, a0, b0, &lo);
	c = _addcarry_u64(c, a1, b1, &hi);
	*s0 = lo;
	*s1 = hi;
	return c;
#elif defined(__arm__)
	// Four 32-bit adds that pass on the carry flag, which GCC's two
	// 64-bit adds keep in registers and test instead.
	uint32_t r0 = (uint32_t)a0, r1 = (uint32_t)(a0 >> 32);
	uint32_t r2 = (uint32_t)a1, r3 = (uint32_t)(a1 >> 32), c;
	__asm__("adds %0, %0, %5\n\t"
		"adcs %1, %1, %6\n\t"
		"adcs %2, %2, %7\n\t"
		"adcs %3, %3, %8\n\t"
		"mov %4, #0\n\t"
		"adc %4, %4, #0"
		: "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3), "=&r"(c)
		: "r"((uint32_t)b0), "r"((uint32_t)(b0 >> 32)),
		  "r"((uint32_t)b1), "r"((uint32_t)(b1 >> 32))
		: "cc");
	*s0 = (uint64_t)r1 << 32 | r0;
	*s1 = (uint64_t)r3 << 32 | r2;
	return c;
#elif defined(__SIZEOF_INT128__)
	// The compiler's add and add-with-carry, as on AArch64 adds, adcs.
	typedef unsigned __int128 u128;
	u128 sum;
	bool c = __builtin_add_overflow((u128)a1 << 64 | a0,
					(u128)b1 << 64 | b0, &sum);
	*s0 = (uint64_t)sum;
	*s1 = (uint64_t)(sum >> 64);
	return c;
#else
	bool c0 = __builtin_add_overflow(a0, b0, s0);
	bool c1 = __builtin_add_overflow(a1, b1, s1);
	bool c2 = __builtin_add_overflow(*s1, (uint64_t)c0, s1);
	return c1 | c2;
#endif
}

static const size_t piece = 254;

// How piece_count() ends, once the kernel has found ink, the bytes of
// the chunk's first width that are not white space, and whether p[0,
// 254) holds an LF, a Ctrl-Z or a CR. None: the chunk is the 254 bytes.
static inline int whole_piece_count(const unsigned char *p, unsigned ink,
				    size_t *len)
{
	if (ink == 0)
		return -1;
	*len = piece;
	return p[trail_zeros(ink)] != 0;
}

// Some, the first LF or Ctrl-Z at end: an LF ends the chunk there.
static inline int line_piece_count(const unsigned char *p, size_t end,
				   unsigned ink, size_t width, size_t *len)
{
	if (p[end] != '\n')
		return -1;
	if (end < width)
		ink &= (1u << end) - 1;
	else if (ink == 0)
		return -1;
	*len = end + 1;
	return 2 + (ink != 0 && p[trail_zeros(ink)] != 0);
}
// Bytes scanned between looks at the rare_acc: what a NUL or a Ctrl-Z
// costs again, and what the look (some 90 instructions, with the calls of
// the scans) is spread over: 4 per cent of the count at 4 KiB, 0.5 here.
static const size_t stretch = 16384;

// The count so far, across 64-byte windows. While the LF masks of the
// last two windows are not both empty, an LF lies in the last 128 bytes
// and no piece of a long line can end in the next window: the loop for
// short lines needs no more. Past that, since is kept instead.
namespace {
struct scan {
	size_t o;       // the next window
	uint64_t in;    // 1 when a search runs into window o
	int64_t found;  // deciding bytes seen
	uint64_t lf[2]; // the LFs of the two windows before o, the last first
	size_t since;   // bytes from the last chunk start to o, when both are
			// empty, or unknown
};
} // namespace

static const size_t unknown = SIZE_MAX;

// Bytes from the last chunk start to o, after two windows or more without
// an LF: the last one is in a window before them, or a chunk started at
// p. Read again from the bytes, so that the loop for short lines need not
// carry more masks; it leaves at most two more windows to look through.
static inline size_t since_quiet(const unsigned char *p, size_t o)
{
	for (size_t back = 192; back <= o; back += 64) {
		uint64_t lf = window_masks_exact(p + o - back).lf;
		if (lf != 0)
			return back - 64 + (size_t)lead_zeros(lf);
	}
	return o;
}

// Bytes from the last chunk start to o.
static inline size_t since_start(const scan *sc, const unsigned char *p)
{
	if (sc->lf[0] != 0)
		return (size_t)lead_zeros(sc->lf[0]);
	if (sc->lf[1] != 0)
		return 64 + (size_t)lead_zeros(sc->lf[1]);
	return sc->since != unknown ? sc->since : since_quiet(p, sc->o);
}

// Counts the deciding bytes of one window. The search running in is added
// as bit 0: where an LF is there too, the sum's bit is white space either
// way, and the carry out the same.
static inline void add_window(uint64_t *in, int64_t *found, masks m)
{
	uint64_t sum;
	*in = __builtin_add_overflow(m.w, m.lf | *in, &sum);
	*found += bit_count(sum & ~(m.w | m.nul));
}

// Counts the chunks from *o, one at a time with piece_count(), and moves
// *o past them. Returns true when it stopped after a line that was one
// chunk, the sign that lines are short again, false when a chunk must be
// left to the windows, or at the end. Out of line, so that its constants
// leave the window loops theirs.
__attribute__((noinline)) static bool
chunks(const unsigned char *p, size_t *o_io, size_t end, int64_t *found_io)
{
	size_t o = *o_io, len = 0;
	int64_t found = *found_io;
	bool line_start = false, short_line = false;

	for (; o + piece <= end; o += len) {
		int c = piece_count(p + o, &len);
		if (c < 0)
			break;
		found += c & 1;
		if (c < 2) {
			line_start = false;
		} else if (line_start) {
			o += len;
			short_line = true;
			break;
		} else {
			line_start = true;
		}
	}
	*o_io = o;
	*found_io = found;
	return short_line;
}

// The windows of short lines, before end, with the fast masks and acc or
// with the exact masks. Returns when 128 bytes have gone by without an
// LF, or at the end.
__attribute__((always_inline)) static inline void
short_lines(scan *sc, const unsigned char *p, size_t end, rare_acc *acc,
	    bool exact)
{
	const unsigned char *q = p + sc->o, *q_end = p + end;
	uint64_t in = sc->in, lf0 = sc->lf[0], lf1 = sc->lf[1];
	int64_t found = sc->found;
	rare_acc rare = *acc;

	for (;;) {
		// Two windows at a time: an LF in the last 127 bytes, so
		// that no piece can end in the next 128.
		for (; q_end - q >= 128 && (lf0 | lf1 >> 1) != 0; q += 128) {
			masks m0 = !exact ? window_masks(q, &rare)
					  : window_masks_exact(q);
			masks m1 = !exact ? window_masks(q + 64, &rare)
					  : window_masks_exact(q + 64);
			uint64_t s0, s1;
			in = add_two(m0.w, m1.w, m0.lf | in, m1.lf, &s0, &s1);
			found += bit_count(s0 & ~(m0.w | m0.nul)) +
				 bit_count(s1 & ~(m1.w | m1.nul));
			lf1 = m0.lf;
			lf0 = m1.lf;
		}
		// An LF in the last 128 bytes: one window.
		if (q_end - q < 64 || (lf0 | lf1) == 0)
			break;
		masks m =
			!exact ? window_masks(q, &rare) : window_masks_exact(q);
		add_window(&in, &found, m);
		lf1 = lf0;
		lf0 = m.lf;
		q += 64;
	}
	sc->o = (size_t)(q - p);
	sc->in = in;
	sc->lf[0] = lf0;
	sc->lf[1] = lf1;
	sc->found = found;
	*acc = rare;
}

// The windows of long lines: 128 bytes or more without an LF. In each
// window the chunk from the last start may reach 254 bytes, at byte b,
// unless an LF ends it first. LFs are followed here too, so that lines of
// some hundred bytes stay here; returns after two windows in a row with
// an LF, or at the end, or false before a piece that holds a CR.
__attribute__((always_inline)) static inline bool
long_lines(scan *sc, const unsigned char *p, size_t end, size_t far,
	   rare_acc *acc, bool exact)
{
	size_t o = sc->o;
	size_t since = sc->since != unknown ? sc->since : since_quiet(p, o);
	uint64_t in = sc->in, lf0 = 0, lf1 = 0, last_lf = 0;
	int64_t found = sc->found;
	rare_acc rare = *acc;
	bool whole = true;

	while (o + 64 <= end) {
		masks m = !exact ? window_masks(p + o, &rare)
				 : window_masks_exact(p + o);
		unsigned b =
			since > piece - 64 ? (unsigned)(piece - since) : 64;
		uint64_t before =
			b < 64 ? (UINT64_C(1) << b) - 1 : ~UINT64_C(0);
		if (b == 64 || (m.lf & before) != 0) {
			add_window(&in, &found, m);
			since += 64;
		} else if (piece_has_cr(p + o - since)) {
			whole = false;
			break;
		} else {
			// The window up to the piece, which holds no LF, its
			// bytes from there taken for white space; then the
			// chunks one at a time, while they are long, up to
			// far: they need no rare_acc.
			uint64_t sum = (m.w | ~before) + in;
			found += bit_count(sum & before & ~(m.w | m.nul));
			o += b;
			in = 1;
			since = 0;
			last_lf = 0;
			if (!chunks(p, &o, far, &found))
				continue;
			// A line in one chunk: short lines again.
			lf0 = UINT64_C(1) << 63;
			since = unknown;
			break;
		}
		o += 64;
		size_t after = (size_t)lead_zeros(m.lf | 1);
		since = m.lf != 0 ? after : since;
		if ((m.lf != 0) & (last_lf != 0)) {
			lf1 = last_lf;
			lf0 = m.lf;
			since = unknown;
			break;
		}
		last_lf = m.lf;
	}
	*sc = {o, in, found, {lf0, lf1}, since};
	*acc = rare;
	return whole;
}

// Each kept out of line with its state in locals, so that the compiler
// gives its loop all the registers.
__attribute__((noinline)) static void
short_fast(scan *sc, const unsigned char *p, size_t end, rare_acc *acc)
{
	short_lines(sc, p, end, acc, false);
}

__attribute__((noinline)) static void
short_exact(scan *sc, const unsigned char *p, size_t end)
{
	rare_acc unused = rare_start();
	short_lines(sc, p, end, &unused, true);
}

__attribute__((noinline)) static bool long_fast(scan *sc,
						const unsigned char *p,
						size_t end, size_t far,
						rare_acc *acc)
{
	return long_lines(sc, p, end, far, acc, false);
}

__attribute__((noinline)) static bool
long_exact(scan *sc, const unsigned char *p, size_t end, size_t far)
{
	rare_acc unused = rare_start();
	return long_lines(sc, p, end, far, &unused, true);
}

// Scans the windows before end, with the fast masks and acc, or with the
// exact masks when acc is null, and chunks of long lines up to far.
// Returns false when it stopped before a piece that holds a CR.
static inline bool scan_windows(scan *sc, const unsigned char *p, size_t end,
				size_t far, rare_acc *acc)
{
	for (;;) {
		if (acc != nullptr)
			short_fast(sc, p, end, acc);
		else
			short_exact(sc, p, end);
		if (sc->o + 64 > end)
			return true;
		if (!(acc != nullptr ? long_fast(sc, p, end, far, acc)
				     : long_exact(sc, p, end, far)))
			return false;
		if (sc->o + 64 > end)
			return true;
	}
}

// Whether a chunk that starts at p and holds no LF in p[0, n) has met its
// deciding byte there.
static inline bool decided(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != ' ' && p[i] != '\t' && p[i] != '\v' &&
		    p[i] != '\f' && p[i] != '\r')
			return p[i] != '\0';
	return false;
}

// The bulk count itself; see bulk_count.h.
static inline size_t bulk_scan(const unsigned char *p, size_t n, int64_t *lines)
{
	// A chunk starts at p: as if an LF ended the window before.
	scan sc = {0, 1, 0, {UINT64_C(1) << 63, 0}, unknown};
	size_t limit = n;
	bool going = true;

	while (going && sc.o + 64 <= limit) {
		size_t end = limit - sc.o > stretch ? sc.o + stretch : limit;
		scan from = sc;
		rare_acc acc = rare_start();
		going = scan_windows(&sc, p, end, limit, &acc);
		if (!rare_seen(acc))
			continue;
		// The same stretch again, with exact masks. The text ends at
		// a Ctrl-Z: count only the windows before it, and leave the
		// rest of its line to the chunk read.
		sc = from;
		const void *ctrl_z = memchr(p + sc.o, 0x1a, end - sc.o);
		if (ctrl_z != nullptr)
			limit = (size_t)((const unsigned char *)ctrl_z - p);
		going &= scan_windows(&sc, p, end < limit ? end : limit, limit,
				      nullptr) &&
			 ctrl_z == nullptr;
	}
	// The last chunk start goes back to the chunk read, which counts
	// that chunk again.
	size_t since = since_start(&sc, p);
	size_t start = sc.o - since;
	*lines += sc.found - (decided(p + start, since) ? 1 : 0);
	return start;
}

#endif
