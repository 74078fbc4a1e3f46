// Microbenchmark of the count of one block in memory, by the bulk path and
// by the plain chunk loop, apart from the system calls.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "count.h"
#if LINECOUNT_VECTOR
#include "bulk_count.h"
#endif

namespace {

// A block like source code: the C library's headers, or a made-up mix of
// indented lines, blank lines and CR LF ends where they are missing.
std::string code_block()
{
	std::string s;
	FILE *f = fopen("/usr/include/stdio.h", "rb");
	if (f != nullptr) {
		char b[4096];
		size_t n;
		while ((n = fread(b, 1, sizeof b, f)) > 0)
			s.append(b, n);
		fclose(f);
	}
	if (s.empty())
		s = "int main(void)\n{\n\treturn 0;\n}\n\n  // comment\r\n";
	std::string block;
	while (block.size() < text_block_size)
		block += s;
	block.resize(text_block_size);
	return block;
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

#if LINECOUNT_VECTOR
void bulk(benchmark::State &state, const std::string &block)
{
	int64_t lines = 0;
	for (auto _ : state) {
		size_t done =
			bulk_count_sse2((const unsigned char *)block.data(),
					block.size(), &lines);
		benchmark::DoNotOptimize(done);
	}
	benchmark::DoNotOptimize(lines);
	state.SetBytesProcessed((int64_t)state.iterations() *
				(int64_t)block.size());
}
#endif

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

#if LINECOUNT_VECTOR
BENCHMARK_CAPTURE(bulk, code, code_block());
BENCHMARK_CAPTURE(bulk, short_lines, short_block());
#endif
BENCHMARK_CAPTURE(plain, code, code_block());
BENCHMARK_CAPTURE(plain, short_lines, short_block());

} // namespace

BENCHMARK_MAIN();
