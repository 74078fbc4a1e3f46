// Memory on Linux: mappings of the program's own, each given back whole
// when it is released, so that what the workers give back under a limit
// on the address space is there for the names.
#include "platform.h"

#include <sys/mman.h>
#include <unistd.h>

static unsigned char *map(size_t n)
{
	void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return p == MAP_FAILED ? nullptr : (unsigned char *)p;
}

// The C library keeps some of what is freed for its next allocations,
// and its threads' stacks for its next threads; mapped here, each block
// leaves the address space as it is released. A block begins a cache
// line into its mapping: several threads copying from the page cache
// into buffers that begin a page ran at a third of the speed (a file of
// 1 GiB at 8 threads: 62 ms, against 22 ms so).
static const size_t into_page = 64;

unsigned char *memory_get(size_t n)
{
	unsigned char *p = map(n + into_page);
	return p != nullptr ? p + into_page : nullptr;
}

void memory_release(unsigned char *p, size_t n)
{
	if (p != nullptr)
		munmap(p - into_page, n + into_page);
}

// Below the stack, a page that faults: an overflow stops the program
// rather than write over other memory.
bool stack_get(size_t n, unsigned char **p)
{
	size_t page = (size_t)sysconf(_SC_PAGESIZE);
	unsigned char *m = map(n + page);
	if (m != nullptr && mprotect(m, page, PROT_NONE) != 0) {
		munmap(m, n + page);
		m = nullptr;
	}
	*p = m != nullptr ? m + page : nullptr;
	return m != nullptr;
}

void stack_release(unsigned char *p, size_t n)
{
	if (p == nullptr)
		return;
	size_t page = (size_t)sysconf(_SC_PAGESIZE);
	munmap(p - page, n + page);
}
