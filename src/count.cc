// The count of non-blank lines: the run's total and the count of one file.
#include "count.h"

// Whether this build has a bulk kernel at all: DOS has only the chunk loop.
#define LINECOUNT_BULK (LINECOUNT_VECTOR || LINECOUNT_NEON || LINECOUNT_SWAR)

#if LINECOUNT_BULK
#include "kernels/bulk_count.h"
#endif
#if LINECOUNT_NEON && defined(__arm__)
#include "platform.h"
#endif

int64_t line_total;

int leading_space_length(const char *chunk)
{
	int i = 0;

	for (;;) {
		unsigned char c = (unsigned char)chunk[i];
		if (c != ' ' && (c < '\t' || c > '\r'))
			return i;
		i++;
	}
}

// A chunk is at most 254 bytes: a longer line counts once per piece that
// holds something other than white space. A NUL ends the piece.
static void count_chunk(text_stream *s, char *line_buffer)
{
	if (text_gets(line_buffer, 255, s) != nullptr &&
	    line_buffer[leading_space_length(line_buffer)] != '\0')
		(*s->lines)++;
}

void count_file_plain(text_stream *s)
{
	char line_buffer[256];

	do
		count_chunk(s, line_buffer);
	while (!text_eof(s) && !text_error(s));
}

bool kernel_available(count_kernel k)
{
	switch (k) {
	case kernel_plain:
		return true;
	case kernel_sse2:
		return LINECOUNT_VECTOR;
	case kernel_avx2:
#if LINECOUNT_AVX2
		// The AVX2 kernel is built for POPCNT and BMI1 too; the check
		// of AVX2 includes the operating system's saving of its
		// registers.
		__builtin_cpu_init();
		return __builtin_cpu_supports("avx2") &&
		       __builtin_cpu_supports("popcnt") &&
		       __builtin_cpu_supports("bmi");
#else
		return false;
#endif
	case kernel_neon:
#if LINECOUNT_NEON && defined(__arm__)
		// Debian's armhf, and so the program built for it, runs on
		// 32-bit ARM CPUs without NEON too.
		return cpu_has_neon();
#else
		// Every AArch64 CPU has NEON.
		return LINECOUNT_NEON;
#endif
	case kernel_swar:
		return LINECOUNT_SWAR;
	}
	return false;
}

// Written only before the workers start, which read it.
static count_kernel kernel = kernel_plain;

count_kernel kernel_choose()
{
	kernel = kernel_available(kernel_avx2)   ? kernel_avx2
		 : kernel_available(kernel_sse2) ? kernel_sse2
		 : kernel_available(kernel_neon) ? kernel_neon
		 : kernel_available(kernel_swar) ? kernel_swar
						 : kernel_plain;
	return kernel;
}

count_kernel kernel_in_use()
{
	return kernel;
}

bool set_kernel(count_kernel k)
{
	if (!kernel_available(k))
		return false;
	kernel = k;
	return true;
}

#if LINECOUNT_BULK
// The chosen kernel's bulk count of p[0, n): the bytes it settles.
static size_t bulk_count(count_kernel k, const unsigned char *p, size_t n,
			 int64_t *lines)
{
#if LINECOUNT_AVX2
	if (k == kernel_avx2)
		return bulk_count_avx2(p, n, lines);
#endif
#if LINECOUNT_VECTOR
	if (k == kernel_sse2)
		return bulk_count_sse2(p, n, lines);
#endif
#if LINECOUNT_NEON
	if (k == kernel_neon)
		return bulk_count_neon(p, n, lines);
#endif
#if LINECOUNT_SWAR
	if (k == kernel_swar)
		return bulk_count_swar(p, n, lines);
#endif
	// Not reached: count_file() counts with the chunk loop alone when
	// there is no kernel. Settling nothing leaves the block to it.
	(void)k;
	return 0;
}
#endif

void count_file(text_stream *s)
{
#if LINECOUNT_BULK
	count_kernel k = kernel_in_use();
	char line_buffer[256];

	if (k == kernel_plain) {
		count_file_plain(s);
		return;
	}
	// The bulk count takes what it can vouch for of the current block;
	// the chunk read takes the rest, and refills the block. Less than a
	// 64-byte window is left to the chunk read at once.
	do {
		if (s->end - s->pos >= 64)
			s->pos += bulk_count(k, s->buf + s->pos,
					     s->end - s->pos, s->lines);
		count_chunk(s, line_buffer);
	} while (!text_eof(s) && !text_error(s));
#else
	count_file_plain(s);
#endif
}
