// The choice among the kernels of list.h: their values and names, the
// look at the CPU, the choice made at start, and the one call of a kernel.
#include "choice.h"

#include "bulk_count.h"
#include "platform.h"

// Ifs, not a switch: the kernels that every CPU runs would be cases alike.
bool kernel_available(count_kernel k)
{
#define KERNEL(id, name, label, runs)                                          \
	if (k == kernel_##id)                                                  \
		return runs;
#include "list.h"
#undef KERNEL
	return k == kernel_plain;
}

const char *kernel_name(count_kernel k)
{
	switch (k) {
#define KERNEL(id, name, label, runs)                                          \
	case kernel_##id:                                                      \
		return name;
#include "list.h"
#undef KERNEL
	case kernel_plain:
		return "plain";
	}
	return "?";
}

const char *kernel_label(count_kernel k)
{
	switch (k) {
#define KERNEL(id, name, label, runs)                                          \
	case kernel_##id:                                                      \
		return label;
#include "list.h"
#undef KERNEL
	case kernel_plain:
		return "plain loop";
	}
	return "?";
}

// Written only before the workers start, which read it.
static count_kernel kernel = kernel_plain;

// The chunk loop, last, is always available.
count_kernel kernel_choose()
{
	int k = 0;
	while (!kernel_available((count_kernel)k))
		k++;
	kernel = (count_kernel)k;
	return kernel;
}

count_kernel kernel_in_use()
{
	return kernel;
}

bool set_kernel(count_kernel k)
{
	if (!kernel_available(k))
		return false;
	kernel = k;
	return true;
}

size_t bulk_count(count_kernel k, const unsigned char *p, size_t n,
		  int64_t *lines)
{
	switch (k) {
#define KERNEL(id, name, label, runs)                                          \
	case kernel_##id:                                                      \
		return bulk_count_##id(p, n, lines);
#include "list.h"
#undef KERNEL
	case kernel_plain:
		break;
	}
	// The chunk loop takes the whole block. A build without kernels, as
	// DOS's, reads none of the arguments.
	(void)p;
	(void)n;
	(void)lines;
	return 0;
}
