// The bulk count with NEON masks, for every AArch64 CPU and for the 32-bit
// ARM CPUs that have NEON, which count.cc asks the system about.
//
// This file alone is built with -mfpu=neon on 32-bit ARM, so, as with
// AVX2, nothing but bulk_count_neon() has external linkage: an inline
// function built here could stand in for another file's on a CPU without
// NEON.
//
// NEON has no movemask. A window is loaded de-interleaved (LD4: vector k
// holds bytes k, k + 4, ...), so that three shift-right-and-inserts put
// the compares of bytes 4i to 4i + 3 in the top four bits of byte i, and
// a narrowing shift by 4 makes the 64-bit mask in byte order: 6
// instructions a mask, where adding up bit weights takes 9.
#include "bulk_count.h"

#include <arm_neon.h>

// Whether a byte below 32 other than tab to CR went by: NUL, Ctrl-Z and
// the other control bytes, which the fast masks take for white space.
// Each kernel has its own, so it has no linkage.
namespace {
struct rare_acc {
	uint8x16_t any;
};
} // namespace

#include "scan.h"

// 0xff at LF, CR and Ctrl-Z: where a piece's chunk may end early, or its
// end move.
static const uint8_t end_table[32] = {0, 0, 0,    0, 0,    0, 0, 0, 0, 0, 0xff,
				      0, 0, 0xff, 0, 0,    0, 0, 0, 0, 0, 0,
				      0, 0, 0,    0, 0xff, 0, 0, 0, 0, 0};

// What AArch64 does in one instruction and 32-bit ARM's NEON in a few:
// the look-up of each byte in a 32-byte table (which gives 0 for an index
// past its end), the test for any set byte, and a narrowing shift into
// the high half.
#if defined(__aarch64__)
typedef uint8x16x2_t byte_table;

static inline byte_table table_of(const uint8_t t[32])
{
	return vld1q_u8_x2(t);
}

static inline uint8x16_t look_up(byte_table t, uint8x16_t v)
{
	return vqtbl2q_u8(t, v);
}

static inline bool any_set(uint8x16_t v)
{
	return vmaxvq_u8(v) != 0;
}

static inline uint8x16_t shrn4_high(uint8x8_t lo, uint16x8_t v)
{
	return vshrn_high_n_u16(lo, v, 4);
}
#else
// Eight bytes at a time, from four 8-byte registers.
typedef uint8x8x4_t byte_table;

static inline byte_table table_of(const uint8_t t[32])
{
	return {{vld1_u8(t), vld1_u8(t + 8), vld1_u8(t + 16), vld1_u8(t + 24)}};
}

static inline uint8x16_t look_up(byte_table t, uint8x16_t v)
{
	return vcombine_u8(vtbl4_u8(t, vget_low_u8(v)),
			   vtbl4_u8(t, vget_high_u8(v)));
}

static inline bool any_set(uint8x16_t v)
{
	return vget_lane_u64(vreinterpret_u64_u8(
				     vorr_u8(vget_low_u8(v), vget_high_u8(v))),
			     0) != 0;
}

static inline uint8x16_t shrn4_high(uint8x8_t lo, uint16x8_t v)
{
	return vcombine_u8(lo, vshrn_n_u16(v, 4));
}
#endif

#if defined(__aarch64__)
// 0xff at each byte below 32 that is not white space, and nothing else.
static const uint8_t rare_table[32] = {
	0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,
	0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
	0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

static inline rare_acc rare_start()
{
	return {vdupq_n_u8(0)};
}

static inline bool rare_seen(rare_acc acc)
{
	return any_set(acc.any);
}

// Adds the bytes of v to acc.any.
static inline uint8x16_t rare_add(uint8x16_t any, uint8x16_t v)
{
	return vorrq_u8(any, look_up(table_of(rare_table), v));
}
#else
// GCC moves a table in four registers about, with 16 registers in all: no
// table here, but the least of |v - 11| - 3 (wrapping), which is below 18
// for the rare bytes alone.
static inline rare_acc rare_start()
{
	return {vdupq_n_u8(0xff)};
}

static inline bool rare_seen(rare_acc acc)
{
	return any_set(vcltq_u8(acc.any, vdupq_n_u8(18)));
}

static inline uint8x16_t rare_add(uint8x16_t least, uint8x16_t v)
{
	return vminq_u8(least,
			vsubq_u8(vabdq_u8(v, vdupq_n_u8(11)), vdupq_n_u8(3)));
}
#endif

// The top bits of compares m[0..3] of a de-interleaved window: those of
// window bytes 4i to 4i + 3 in bits 4 to 7 of byte i, and again in bits 0
// to 3, so that a narrowing shift by 4 of its 16-bit lanes gives the mask.
static inline uint8x16_t nibbles(const uint8x16_t m[4])
{
	uint8x16_t t0 = vsriq_n_u8(m[1], m[0], 1);
	uint8x16_t t1 = vsriq_n_u8(m[3], m[2], 1);
	uint8x16_t t2 = vsriq_n_u8(t1, t0, 2);
	return vsriq_n_u8(t2, t2, 4);
}

// The masks of m[0..3] and n[0..3], in the low and the high half.
static inline uint64x2_t two_masks(const uint8x16_t m[4], const uint8x16_t n[4])
{
	uint8x8_t lo = vshrn_n_u16(vreinterpretq_u16_u8(nibbles(m)), 4);
	return vreinterpretq_u64_u8(
		shrn4_high(lo, vreinterpretq_u16_u8(nibbles(n))));
}

static inline uint64_t one_mask(const uint8x16_t m[4])
{
	return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(
				     vreinterpretq_u16_u8(nibbles(m)), 4)),
			     0);
}

static inline uint8x16_t lf_of(uint8x16_t v)
{
	return vceqq_u8(v, vdupq_n_u8('\n'));
}

// Exactly tab to CR, and space.
static inline uint8x16_t white(uint8x16_t v)
{
	return vorrq_u8(vcltq_u8(vsubq_u8(v, vdupq_n_u8('\t')), vdupq_n_u8(5)),
			vceqq_u8(v, vdupq_n_u8(' ')));
}

static inline masks window_masks(const unsigned char *p, rare_acc *acc)
{
	uint8x16x4_t v = vld4q_u8(p);
	uint8x16_t w[4], lf[4], any = acc->any;

	for (size_t k = 0; k < 4; k++) {
		// Below 33: white space, unless a rare byte is seen too.
		w[k] = vcleq_u8(v.val[k], vdupq_n_u8(' '));
		lf[k] = lf_of(v.val[k]);
		any = rare_add(any, v.val[k]);
	}
	acc->any = any;
	uint64x2_t m = two_masks(w, lf);
	return {vgetq_lane_u64(m, 0), vgetq_lane_u64(m, 1), 0};
}

static inline masks window_masks_exact(const unsigned char *p)
{
	uint8x16x4_t v = vld4q_u8(p);
	uint8x16_t w[4], lf[4], nul[4];

	for (size_t k = 0; k < 4; k++) {
		w[k] = white(v.val[k]);
		lf[k] = lf_of(v.val[k]);
		nul[k] = vceqq_u8(v.val[k], vdupq_n_u8(0));
	}
	uint64x2_t m = two_masks(w, lf);
	return {vgetq_lane_u64(m, 0), vgetq_lane_u64(m, 1), one_mask(nul)};
}

// Where the k-th of sixteen 16-byte vectors over p[0, 254) starts, k <
// 16, loaded four at a time: the last four end at byte 254, overlapping
// the ones before.
static inline size_t start_of(size_t k)
{
	return k < 12 ? 16 * k : piece - 64 + 16 * (k - 12);
}

static inline void load_piece(const unsigned char *p, uint8x16_t v[16])
{
#if defined(__aarch64__)
	for (size_t k = 0; k < 16; k += 4) {
		uint8x16x4_t x = vld1q_u8_x4(p + start_of(k));
		for (size_t j = 0; j < 4; j++)
			v[k + j] = x.val[j];
	}
#else
	for (size_t k = 0; k < 16; k++)
		v[k] = vld1q_u8(p + start_of(k));
#endif
}

static inline bool piece_has_cr(const unsigned char *p)
{
	uint8x16_t v[16], any = vdupq_n_u8(0);
	load_piece(p, v);
	for (size_t k = 0; k < 16; k++)
		any = vorrq_u8(any, vceqq_u8(v[k], vdupq_n_u8('\r')));
	return any_set(any);
}

// The bytes of v that are not white space, one bit each.
static inline unsigned ink_of(uint8x16_t v)
{
	static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
					    1, 2, 4, 8, 16, 32, 64, 128};
	uint8x16_t bits = vbicq_u8(vld1q_u8(weights), white(v));
#if defined(__aarch64__)
	return vaddv_u8(vget_low_u8(bits)) |
	       (unsigned)vaddv_u8(vget_high_u8(bits)) << 8;
#else
	// Three pairwise adds leave the sum of the low half in byte 0 and
	// that of the high half in byte 1.
	uint8x8_t sum = vpadd_u8(vget_low_u8(bits), vget_high_u8(bits));
	sum = vpadd_u8(sum, sum);
	sum = vpadd_u8(sum, sum);
	return vget_lane_u16(vreinterpret_u16_u8(sum), 0);
#endif
}

__attribute__((always_inline)) static inline int
piece_count(const unsigned char *p, size_t *len)
{
	const byte_table ends = table_of(end_table);
	uint8x16_t v[16], any = vdupq_n_u8(0);
	load_piece(p, v);
	for (size_t k = 0; k < 16; k++)
		any = vorrq_u8(any, look_up(ends, v[k]));
	// The chunk's deciding byte is its first that is not white space.
	unsigned ink = ink_of(v[0]);
	if (!any_set(any))
		return whole_piece_count(p, ink, len);
	// The first LF or Ctrl-Z, if any, ends the chunk or the text: with
	// bit 4 set, both are 0x1a. Four bits a byte, by a narrowing shift.
	size_t k = 0;
	uint64_t at = 0;
	for (; k < 16 && at == 0; k++) {
		uint8x16_t e = vceqq_u8(vorrq_u8(v[k], vdupq_n_u8(0x10)),
					vdupq_n_u8(0x1a));
		at = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(
					   vreinterpretq_u16_u8(e), 4)),
				   0);
	}
	if (at == 0)
		return -1;
	return line_piece_count(p, start_of(k - 1) + trail_zeros(at) / 4, ink,
				16, len);
}

size_t bulk_count_neon(const unsigned char *p, size_t n, int64_t *lines)
{
	return bulk_scan(p, n, lines);
}
