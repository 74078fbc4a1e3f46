// libFuzzer target for the workers' cuts: the input, handed to 1 to 16
// workers as one to four files, each cut into ranges at offsets taken
// from the input, and read in small blocks with one of the kernels, must
// count as the plain loop counts the files one after the other.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "count.h"
#include "kernels/choice.h"
#include "platform.h"
#include "test_support.h"
#include "threads/pool.h"

// The run's choices, taken a byte at a time from the input's first 64
// bytes, 0 past them: the fuzzer steers them as it steers the text.
struct choices {
	const uint8_t *p;
	size_t n;
	size_t at;
};

static unsigned take(choices *c)
{
	return c->at < c->n ? c->p[c->at++] : 0;
}

// Where the ranges of a file of size bytes start, as plan_ranges() gives
// them but at any offsets: from 0, each start at or after the one before,
// some of them past the end.
static int cut(choices *c, size_t size, int64_t starts[])
{
	int ranges = 1 + (int)(take(c) % 8);
	starts[0] = 0;
	for (int r = 1; r < ranges; r++) {
		unsigned step = take(c);
		step |= take(c) << 8;
		starts[r] = starts[r - 1] + (int64_t)(step % (size / 4 + 1));
	}
	return ranges;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::vector<count_kernel> kernels = kernels_here();
	choices c = {data, size < 64 ? size : 64, 0};
	size_t block = 1 + take(&c);
	count_kernel kernel = kernels[take(&c) % kernels.size()];
	int workers = 1 + (int)(take(&c) % budget_most_workers);
	int files = 1 + (int)(take(&c) % 4);

	std::string parts[4];
	int64_t want = 0;
	for (int i = 0; i < files; i++) {
		size_t from = size * i / files, to = size * (i + 1) / files;
		parts[i].assign((const char *)data + from, to - from);
		want += stream_count_plain(parts[i], text_block_size);
	}

	mem_file mem[4];
	if (!set_kernel(kernel) || !pool_start(workers, block, true))
		abort();
	int64_t lines = 0;
	for (int i = 0; i < files; i++) {
		int64_t starts[budget_most_ranges];
		int ranges = cut(&c, parts[i].size(), starts);
		mem[i] = make_mem_file(parts[i]);
		int fd = file_open(mem[i].path.c_str());
		if (fd == -1)
			abort();
		pool_add(i, fd, (int64_t)parts[i].size(), starts, ranges);
	}
	if (pool_stop(&lines) != -1)
		abort();
	if (lines != want) {
		fprintf(stderr,
			"%d workers, %s, %zu bytes a read, %d files: %" PRId64
			" lines; the plain loop: %" PRId64 "\n",
			workers, kernel_name(kernel), block, files, lines,
			want);
		abort();
	}
	for (int i = 0; i < files; i++)
		drop_mem_file(mem[i]);
	return 0;
}
