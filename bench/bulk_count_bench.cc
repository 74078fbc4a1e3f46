// Microbenchmark of the count of one block in memory, by each bulk kernel
// and by the plain chunk loop, apart from the system calls. A kernel this
// build or CPU lacks is skipped.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "count.h"
#include "kernels/bulk_count.h"

namespace {

std::string file_text(const char *path)
{
	std::string s;
	FILE *f = fopen(path, "rb");
	if (f != nullptr) {
		char b[4096];
		size_t n;
		while ((n = fread(b, 1, sizeof b, f)) > 0)
			s.append(b, n);
		fclose(f);
	}
	return s;
}

std::string fill_block(const std::string &s)
{
	std::string block;
	while (block.size() < text_block_size)
		block += s;
	block.resize(text_block_size);
	return block;
}

// A block like source code: the C library's headers, or a made-up mix of
// indented lines, blank lines and CR LF ends where they are missing.
std::string code_block()
{
	std::string s = file_text("/usr/include/stdio.h");
	if (s.empty())
		s = "int main(void)\n{\n\treturn 0;\n}\n\n  // comment\r\n";
	return fill_block(s);
}

std::string short_block()
{
	static const char *lines[] = {"a\n", "\n", " \n", "\t\r\n", " a\r\n"};
	std::string block;
	for (unsigned i = 0; block.size() < text_block_size; i = i * 7 + 3)
		block += lines[i % 5];
	block.resize(text_block_size);
	return block;
}

// Lines of 900 to 1100 bytes of words, as in the benchmark's long corpus.
std::string long_block()
{
	std::string words = file_text("/usr/include/stdio.h");
	if (words.empty())
		words = "the quick brown fox jumps over the lazy dog ";
	for (char &c : words)
		if (c == '\n' || c == '\r' || c == '\t')
			c = ' ';
	std::string block;
	size_t at = 0;
	for (unsigned i = 0; block.size() < text_block_size; i = i * 7 + 3) {
		size_t n = 900 + i % 201;
		for (size_t k = 0; k < n; k++)
			block += words[at++ % words.size()];
		block += '\n';
	}
	block.resize(text_block_size);
	return block;
}

// The bulk count of kernel k, which this build has.
size_t bulk_with(count_kernel k, const unsigned char *p, size_t n,
		 int64_t *lines)
{
	switch (k) {
#if LINECOUNT_VECTOR
	case kernel_sse2:
		return bulk_count_sse2(p, n, lines);
#endif
#if LINECOUNT_AVX2
	case kernel_avx2:
		return bulk_count_avx2(p, n, lines);
#endif
#if LINECOUNT_NEON
	case kernel_neon:
		return bulk_count_neon(p, n, lines);
#endif
#if LINECOUNT_SWAR
	case kernel_swar:
		return bulk_count_swar(p, n, lines);
#endif
	default:
		return 0;
	}
}

void bulk(benchmark::State &state, count_kernel k, const std::string &block)
{
	if (!kernel_available(k)) {
		state.SkipWithError("not on this CPU");
		return;
	}
	const unsigned char *p = (const unsigned char *)block.data();
	int64_t lines = 0;
	for (auto _ : state) {
		size_t done = bulk_with(k, p, block.size(), &lines);
		benchmark::DoNotOptimize(done);
	}
	benchmark::DoNotOptimize(lines);
	state.SetBytesProcessed((int64_t)state.iterations() *
				(int64_t)block.size());
}

// The plain loop reads through the stream, so its block comes from a
// file in memory; the copy read(2) makes is part of what it measures.
void plain(benchmark::State &state, const std::string &block)
{
	int fd = memfd_create("bench", 0);
	if (fd == -1 ||
	    write(fd, block.data(), block.size()) != (ssize_t)block.size())
		abort();
	std::string path = "/proc/self/fd/" + std::to_string(fd);
	for (auto _ : state) {
		text_stream s;
		if (!text_open(&s, path.c_str()))
			abort();
		count_file_plain(&s);
		text_close(&s);
	}
	close(fd);
	state.SetBytesProcessed((int64_t)state.iterations() *
				(int64_t)block.size());
}

BENCHMARK_CAPTURE(bulk, sse2_code, kernel_sse2, code_block());
BENCHMARK_CAPTURE(bulk, sse2_short_lines, kernel_sse2, short_block());
BENCHMARK_CAPTURE(bulk, sse2_long_lines, kernel_sse2, long_block());
BENCHMARK_CAPTURE(bulk, avx2_code, kernel_avx2, code_block());
BENCHMARK_CAPTURE(bulk, avx2_short_lines, kernel_avx2, short_block());
BENCHMARK_CAPTURE(bulk, avx2_long_lines, kernel_avx2, long_block());
BENCHMARK_CAPTURE(bulk, neon_code, kernel_neon, code_block());
BENCHMARK_CAPTURE(bulk, neon_short_lines, kernel_neon, short_block());
BENCHMARK_CAPTURE(bulk, neon_long_lines, kernel_neon, long_block());
BENCHMARK_CAPTURE(bulk, swar_code, kernel_swar, code_block());
BENCHMARK_CAPTURE(bulk, swar_short_lines, kernel_swar, short_block());
BENCHMARK_CAPTURE(bulk, swar_long_lines, kernel_swar, long_block());
BENCHMARK_CAPTURE(plain, code, code_block());
BENCHMARK_CAPTURE(plain, short_lines, short_block());
BENCHMARK_CAPTURE(plain, long_lines, long_block());

} // namespace

BENCHMARK_MAIN();
