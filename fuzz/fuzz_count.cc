// libFuzzer target for the count, on one thread: every bulk kernel the CPU
// has must count each input as the plain chunk loop does, whether the text
// is read whole, in blocks of any size, as a pipe whose reads come back
// short or with a first block that a batched read brought, and the plain
// loop must count as the reference model does. The
// file functions of platform.h are defined here over the input in memory,
// so that an input costs no system call.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "count.h"
#include "kernels/choice.h"
#include "platform.h"
#include "test_support.h"
#include "text_stream.h"

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ASAN 1
#endif
#endif
#ifdef FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

// What file_read() serves: the input, and where the next read starts.
// As a pipe, its size is not known and each read is cut to a length
// taken from the input's own bytes in turn, so that the fuzzer moves the
// ends of short reads as it moves the text.
static const unsigned char *served;
static size_t served_size;
static size_t served_at;
static bool served_as_pipe;
static size_t pipe_scale;
static size_t pipe_reads;
// Under AddressSanitizer, the bytes of the stream's buffer that the last
// read filled, or -1 before the first read.
static size_t buffer_filled;

int file_open_sized(const char *, int64_t *size)
{
	served_at = 0;
	pipe_reads = 0;
	buffer_filled = (size_t)-1;
	*size = served_as_pipe ? -1 : (int64_t)served_size;
	return 0;
}

// Only what was read may be looked at. Under AddressSanitizer the rest of
// the buffer is poisoned, and after the first read only what the last one
// filled is poisoned again, so that short reads cost no more than they
// give. Elsewhere the bytes after a read are filled with one of those the
// rules treat apart, chosen by the input, so that a count that looks past
// the end of a read is likely to come out wrong.
static long serve(unsigned char *buf, size_t n, size_t from)
{
	size_t m = from < served_size ? served_size - from : 0;
	if (m > n)
		m = n;
	if (served_as_pipe && m > 0) {
		size_t cut =
			1 + served[pipe_reads++ % served_size] * pipe_scale;
		if (m > cut)
			m = cut;
	}
#ifdef FUZZ_ASAN
	if (buffer_filled == (size_t)-1)
		ASAN_POISON_MEMORY_REGION(buf, text_block_size);
	else if (buffer_filled > m)
		ASAN_POISON_MEMORY_REGION(buf + m, buffer_filled - m);
	ASAN_UNPOISON_MEMORY_REGION(buf, m);
	buffer_filled = m;
#endif
	if (m > 0)
		memcpy(buf, served + from, m);
#ifndef FUZZ_ASAN
	static const char fill[] = {'x', '\n', ' ', '\r', '\x1a', '\0'};
	size_t to = n - m > 1024 ? m + 1024 : n;
	memset(buf + m, fill[served_size > 0 ? served[served_size / 2] % 6 : 0],
	       to - m);
#endif
	return (long)m;
}

long file_read(int, unsigned char *buf, size_t n)
{
	long m = serve(buf, n, served_at);
	served_at += (size_t)m;
	return m;
}

// Read at offsets, as the workers' ranges are: not used here, but the
// stream has it.
long file_read_at(int, unsigned char *buf, size_t n, int64_t offset)
{
	return serve(buf, n, (size_t)offset);
}

// The input is libFuzzer's: nothing to close.
void file_close(int)
{
}

// The stream's one buffer, got once.
unsigned char *memory_get(size_t n)
{
	return (unsigned char *)malloc(n);
}

void memory_release(unsigned char *p, size_t)
{
	free(p);
}

// How one count reads the text.
struct reading {
	const char *what;
	size_t block; // bytes asked of each read
	bool pipe;
	bool batched; // the first block in a buffer of its own, as the
		      // workers' batched reads bring it, the rest read after
};

// The first block a batched read brought, and the buffer the rest is
// read into.
alignas(64) static unsigned char first_block[text_block_size];
alignas(64) static unsigned char later_blocks[text_block_size];

// A stream as a worker makes it after a batched read, which asked as
// much as the text and a byte, up to a block. Only what it brought may be
// looked at.
static void attach_batched(text_stream *s, size_t block)
{
	size_t n = served_size < block ? served_size + 1 : block;
	size_t got = served_size < n ? served_size : n;
	memcpy(first_block, served, got);
#ifdef FUZZ_ASAN
	ASAN_POISON_MEMORY_REGION(first_block + got, text_block_size - got);
#endif
	buffer_filled = (size_t)-1;
	text_attach_read(s, 0, first_block, (long)got, n, later_blocks,
			 (int64_t)served_size);
}

static int64_t count_with(count_kernel k, const reading &r)
{
	text_stream s;
	served_as_pipe = r.pipe;
	if (!set_kernel(k) || !text_open(&s, "input"))
		abort();
	if (r.batched)
		attach_batched(&s, r.block);
	text_set_block(&s, r.block);
	int64_t lines = 0;
	count_file(&s, &lines);
	if (text_error(&s))
		abort();
	text_close(&s);
#ifdef FUZZ_ASAN
	ASAN_UNPOISON_MEMORY_REGION(first_block, text_block_size);
#endif
	return lines;
}

// A count that differs from want, the plain loop's of the text read whole,
// is a fault: said, then ended by abort(), which libFuzzer catches.
static void check(int64_t got, int64_t want, const char *who, const reading *r)
{
	if (got == want)
		return;
	if (r != nullptr)
		fprintf(stderr, "%s, %s, %zu bytes a read: ", who, r->what,
			r->block);
	else
		fprintf(stderr, "%s: ", who);
	fprintf(stderr,
		"%" PRId64 " lines; the plain loop, read whole: %" PRId64 "\n",
		got, want);
	abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::vector<count_kernel> kernels = kernels_here();
	served = data;
	served_size = size;
	// The block sizes and the pipe's read lengths come from the input,
	// so that the fuzzer also moves the ends of blocks and reads onto
	// CRs, LFs and Ctrl-Zs.
	size_t small = 1 + (size > 0 ? data[0] % 16 : 0);
	size_t mid = 64 + (size > 1 ? data[1] * 3 : 0);
	pipe_scale = 1 + (size > 2 ? data[2] % 16 : 0);
	const reading whole = {"read whole", text_block_size, false, false};
	// Blocks under 64 bytes never reach a kernel: the plain loop alone
	// is read in them.
	const reading plain_only = {"read in small blocks", small, false,
				    false};
	const reading batched_small = {"batched, in small blocks", small, false,
				       true};
	const reading rows[] = {
		whole,
		{"read in blocks", mid, false, false},
		{"read as a pipe", text_block_size, true, false},
		{"batched, in blocks", mid, false, true},
	};

	int64_t want = count_with(kernel_plain, whole);
	check(model_count(std::string((const char *)data, size)), want,
	      "the reference model", nullptr);
	check(count_with(kernel_plain, plain_only), want, "plain", &plain_only);
	check(count_with(kernel_plain, batched_small), want, "plain",
	      &batched_small);
	// The plain loop is read whole for want, and in small blocks above,
	// which meet more block ends than the kernels' rows; the kernels'
	// rows read the pipe through the same chunk loop where blocks meet.
	for (count_kernel k : kernels)
		if (k != kernel_plain)
			for (const reading &r : rows)
				check(count_with(k, r), want, kernel_name(k),
				      &r);
	return 0;
}
