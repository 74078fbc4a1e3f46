// libFuzzer target: every bulk kernel the CPU has (the word at a time is
// on every CPU) and the plain chunk loop must give the same count for any
// input, and so must the plain loop at a small block.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "test_support.h"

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
	return 0;
}
