// libFuzzer target: every bulk kernel the CPU has (the word at a time is
// on every CPU) and the plain chunk loop must give the same count for any
// input, and so must the plain loop at a small block, and the workers
// counting the input cut into ranges.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform.h"
#include "pool.h"
#include "test_support.h"

// The input cut at offsets that come from its first bytes, counted by 1
// to 16 workers reading small blocks.
static int64_t ranged_count(const uint8_t *data, size_t size)
{
	int64_t starts[pool_most_ranges] = {0};
	int ranges = 1;
	int workers = 1 + (size > 2 ? data[2] % 16 : 0);
	for (size_t i = 3; i + 1 < size && i < 40 && ranges < pool_most_ranges;
	     i += 2) {
		int64_t at = starts[ranges - 1] +
			     (data[i] | data[i + 1] << 8) % (size / 4 + 1);
		starts[ranges++] = at;
	}
	mem_file f = make_mem_file(std::string((const char *)data, size));
	int fd = file_open(f.path.c_str());
	if (fd == -1 || !pool_start(workers, 1 + (size > 0 ? data[0] : 0)))
		abort();
	int64_t before = line_total;
	pool_add(1, fd, (int64_t)size, starts, ranges);
	if (pool_stop() != 0)
		abort();
	drop_mem_file(f);
	return line_total - before;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::vector<count_kernel> kernels = kernels_here();
	std::string bytes((const char *)data, size);
	// The block sizes come from the input, so that the fuzzer also
	// moves block boundaries onto CRs, LFs and Ctrl-Zs.
	size_t small = 1 + (size > 0 ? data[0] % 16 : 0);
	size_t mid = 64 + (size > 1 ? data[1] * 3 : 0);
	int64_t plain = stream_count_plain(bytes, text_block_size);
	if (stream_count_plain(bytes, small) != plain)
		abort();
	for (count_kernel k : kernels)
		if (stream_count_with(k, bytes, text_block_size) != plain ||
		    stream_count_with(k, bytes, mid) != plain)
			abort();
	if (ranged_count(data, size) != plain)
		abort();
	return 0;
}
