// Memory on a POSIX system other than Linux: the C library's.
#include "platform.h"

#include <stdlib.h>

unsigned char *memory_get(size_t n)
{
	void *p = nullptr;
	return posix_memalign(&p, 64, n) == 0 ? (unsigned char *)p : nullptr;
}

void memory_release(unsigned char *p, size_t)
{
	free(p);
}

// The threads' own stacks, from the system, which it keeps as it likes.
bool stack_get(size_t, unsigned char **p)
{
	*p = nullptr;
	return true;
}

void stack_release(unsigned char *, size_t)
{
}
