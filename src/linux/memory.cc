// Memory on Linux: mappings of the program's own, each given back whole
// when it is released, so that what the workers give back under a limit
// on the address space is there for the names.
#include "platform.h"

#include <sys/mman.h>
#include <unistd.h>

// The C library keeps some of what is freed for its next allocations,
// and its threads' stacks for its next threads; mapped here, each block
// leaves the address space as it is released.
unsigned char *memory_get(size_t n)
{
	void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return p == MAP_FAILED ? nullptr : (unsigned char *)p;
}

void memory_release(unsigned char *p, size_t n)
{
	if (p != nullptr)
		munmap(p, n);
}

// Below the stack, a page that faults: an overflow stops the program
// rather than write over other memory.
bool stack_get(size_t n, unsigned char **p)
{
	size_t page = (size_t)sysconf(_SC_PAGESIZE);
	unsigned char *m = memory_get(n + page);
	if (m != nullptr && mprotect(m, page, PROT_NONE) != 0) {
		memory_release(m, n + page);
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
	memory_release(p - page, n + page);
}
