// Microbenchmark of the count of one block in memory, by each bulk kernel
// and by the plain chunk loop, apart from the system calls: a benchmark
// <kernel's name>/<block> for each kernel of the build's list, in its
// order, labelled with what the page calls the kernel. A kernel this CPU
// lacks is skipped.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "count.h"
#include "kernels/choice.h"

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

void bulk(benchmark::State &state, count_kernel k, const std::string &block)
{
	if (!kernel_available(k)) {
		state.SkipWithError("not on this CPU");
		return;
	}
	const unsigned char *p = (const unsigned char *)block.data();
	int64_t lines = 0;
	for (auto _ : state) {
		size_t done = bulk_count(k, p, block.size(), &lines);
		benchmark::DoNotOptimize(done);
	}
	benchmark::DoNotOptimize(lines);
	state.SetLabel(kernel_label(k));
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
		int64_t lines = 0;
		count_file_plain(&s, &lines);
		benchmark::DoNotOptimize(lines);
		text_close(&s);
	}
	close(fd);
	state.SetLabel(kernel_label(kernel_plain));
	state.SetBytesProcessed((int64_t)state.iterations() *
				(int64_t)block.size());
}

} // namespace

int main(int argc, char *argv[])
{
	const struct {
		const char *name;
		std::string text;
	} blocks[] = {
		{"code", code_block()},
		{"short_lines", short_block()},
		{"long_lines", long_block()},
	};
	for (int i = 0; i <= kernel_plain; i++) {
		count_kernel k = (count_kernel)i;
		for (const auto &b : blocks) {
			std::string name =
				std::string(kernel_name(k)) + "/" + b.name;
			if (k == kernel_plain)
				benchmark::RegisterBenchmark(name.c_str(),
							     plain, b.text);
			else
				benchmark::RegisterBenchmark(name.c_str(), bulk,
							     k, b.text);
		}
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
