// The list of bulk kernels, fastest first: the one place they are named.
//
// Each kernel this build has is one entry, KERNEL(id, name, label, runs):
// its file is <id>.cc, its count bulk_count_<id>() and its value in
// count_kernel kernel_<id>; name is what the tests, the fuzz targets, the
// microbenchmark and LINECOUNT_WANT_KERNEL call it, label what the
// benchmark's page calls it, and runs whether this CPU can run it. The
// first entry that runs counts. Each file that reads the list defines
// KERNEL, includes this file and undefines KERNEL, so it has no guard.

#if LINECOUNT_AVX2
// Built for POPCNT and BMI1 too. The look at AVX2 includes the operating
// system's saving of its registers; a constructor may look before libgcc's
// own has, hence __builtin_cpu_init().
KERNEL(avx2, "AVX2", "AVX2",
       (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) &&
	       __builtin_cpu_supports("popcnt") &&
	       __builtin_cpu_supports("bmi"))
#endif

#if LINECOUNT_VECTOR
// Every x86-64 CPU has SSE2.
KERNEL(sse2, "SSE2", "SSE2", true)
#endif

#if LINECOUNT_NEON && defined(__arm__)
// Debian's armhf, and so the program built for it, runs on 32-bit ARM CPUs
// without NEON too: the system says whether this one has it.
KERNEL(neon, "NEON", "NEON", cpu_has_neon())
#elif LINECOUNT_NEON
// Every AArch64 CPU has NEON.
KERNEL(neon, "NEON", "NEON", true)
#endif

#if LINECOUNT_SWAR
// A word at a time runs on any CPU.
KERNEL(swar, "SWAR", "word at a time", true)
#endif
