// The POSIX side's look at what the CPU can run, for the kernels that not
// every CPU of its kind has: the hardware capabilities Linux reports.
#include "platform.h"

#if defined(__linux__) && defined(__arm__)
#include <sys/auxv.h>

// glibc names the kernel's HWCAP_NEON bit HWCAP_ARM_NEON; musl keeps the
// kernel's name.
#ifdef HWCAP_ARM_NEON
static const unsigned long hwcap_neon = HWCAP_ARM_NEON;
#else
static const unsigned long hwcap_neon = HWCAP_NEON;
#endif
#endif

// getauxval() reads what the kernel gave the process at its start, so it
// needs no /proc and works in a static program too.
bool cpu_has_neon()
{
#if defined(__linux__) && defined(__arm__)
	return (getauxval(AT_HWCAP) & hwcap_neon) != 0;
#else
	return false;
#endif
}
