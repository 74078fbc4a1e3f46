// libFuzzer target: the bulk path and the plain chunk loop must give the
// same count for any input, and so must the plain loop at a small block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "count.h"

static int memory_file(const uint8_t *data, size_t size)
{
	int fd = memfd_create("fuzz", MFD_CLOEXEC);
	if (fd == -1)
		abort();
	size_t done = 0;
	while (done < size) {
		ssize_t n = write(fd, data + done, size - done);
		if (n <= 0)
			abort();
		done += (size_t)n;
	}
	return fd;
}

static int64_t count(int fd, void (*counter)(text_stream *), size_t block)
{
	std::string path = "/proc/self/fd/" + std::to_string(fd);
	text_stream s;
	if (!text_open(&s, path.c_str()))
		abort();
	s.block = block;
	int64_t before = line_total;
	counter(&s);
	if (text_error(&s))
		abort();
	text_close(&s);
	return line_total - before;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int fd = memory_file(data, size);
	// The block sizes come from the input, so that the fuzzer also
	// moves block boundaries onto CRs, LFs and Ctrl-Zs.
	size_t small = 1 + (size > 0 ? data[0] % 16 : 0);
	size_t mid = 64 + (size > 1 ? data[1] * 3 : 0);
	int64_t plain = count(fd, count_file_plain, text_block_size);
	if (count(fd, count_file, text_block_size) != plain ||
	    count(fd, count_file, mid) != plain ||
	    count(fd, count_file_plain, small) != plain)
		abort();
	close(fd);
	return 0;
}
