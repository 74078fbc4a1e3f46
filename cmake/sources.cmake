# The program's sources, by folder, and its kernels with the flags each is
# built with: listed once, for the program's build (CMakeLists.txt) and
# the fuzz targets' (fuzz/CMakeLists.txt), which include this file.
get_filename_component(linecount_src ${CMAKE_CURRENT_LIST_DIR}/../src
                       ABSOLUTE)

# The core is the same source on every platform and reaches the system
# only through platform.h and key_wait.h. kernels/choice.cc, the choice
# among the kernels, is in every build; on DOS, which has none, it chooses
# the chunk loop.
set(linecount_core_sources)
foreach(f count kernels/choice messages names report text_stream words)
  list(APPEND linecount_core_sources ${linecount_src}/${f}.cc)
endforeach()
# Lists of names (@file), read as the run needs them: everywhere but DOS,
# whose start-up reads its response files.
set(linecount_list_sources ${linecount_src}/lists.cc ${linecount_src}/walks.cc)
# The worker threads: everywhere but DOS, which has one thread.
set(linecount_thread_sources)
foreach(f ahead budget jobs pool settings sweep)
  list(APPEND linecount_thread_sources ${linecount_src}/threads/${f}.cc)
endforeach()
set(linecount_main_sources ${linecount_src}/main.cc
    ${linecount_src}/version.cc)

# Each platform's side. Linux has batched reads (io_uring) and memory of
# its own; the other systems have neither, and read as one thread.
set(linecount_posix_sources)
foreach(f platform key_wait output hwcap)
  list(APPEND linecount_posix_sources ${linecount_src}/posix/${f}.cc)
endforeach()
set(linecount_linux_sources ${linecount_src}/linux/batch_read.cc
    ${linecount_src}/linux/folders.cc ${linecount_src}/linux/memory.cc
    ${linecount_src}/linux/ring.cc)
set(linecount_posix_other_sources ${linecount_src}/posix/folders.cc
    ${linecount_src}/posix/memory.cc)
set(linecount_without_sources ${linecount_src}/without/batch_read.cc)
set(linecount_windows_sources)
foreach(f platform folders key_wait output start args wide_name)
  list(APPEND linecount_windows_sources ${linecount_src}/windows/${f}.cc)
endforeach()
set(linecount_dos_sources ${linecount_src}/dos/platform.cc
    ${linecount_src}/dos/key_wait.cc)
set(linecount_dos_start_sources ${linecount_src}/dos/start.cc
    ${linecount_src}/dos/args.cc)

# The kernels this CPU and the options LINECOUNT_VECTOR, LINECOUNT_AVX2
# and LINECOUNT_SWAR build, each file with its instruction set's flags:
# sets linecount_kernel_sources, and linecount_kernel_definitions, the
# LINECOUNT_<X> of each kernel of kernels/list.h, 1 where it is built.
# The word at a time is on every CPU, so that tests and the fuzzer hold
# it to the plain count everywhere; but not for DOS, whose freestanding
# build has no memchr(). Without it and a vector kernel, the chunk loop
# counts alone.
macro(linecount_kernels)
  set(linecount_kernel_sources)
  set(kernel_vector ${LINECOUNT_VECTOR})
  set(kernel_avx2 ${LINECOUNT_AVX2})
  set(kernel_swar ${LINECOUNT_SWAR})
  set(kernel_neon OFF)
  set(neon_options)
  if(LINECOUNT_DOS)
    set(kernel_vector OFF)
    set(kernel_swar OFF)
  elseif(kernel_vector AND CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64|ARM64")
    set(kernel_neon ON)
    set(kernel_vector OFF)
  elseif(kernel_vector AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM)")
    # 32-bit ARM: the NEON kernel alone is built for NEON, and the list
    # asks the system whether the CPU has it (posix/hwcap.cc). A
    # soft-float ABI (armel) or a CPU before ARMv7 cannot build it.
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -mfpu=neon)
    check_cxx_source_compiles("#include <arm_neon.h>
int main() { return vgetq_lane_u8(vdupq_n_u8(0), 0); }" linecount_arm_neon)
    unset(CMAKE_REQUIRED_FLAGS)
    if(linecount_arm_neon)
      set(kernel_neon ON)
      set(neon_options -mfpu=neon)
    else()
      message(STATUS "No NEON for this ARM ABI: word at a time")
    endif()
    set(kernel_vector OFF)
  elseif(kernel_vector AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    message(STATUS "No vector kernel for ${CMAKE_SYSTEM_PROCESSOR}: word at a time")
    set(kernel_vector OFF)
  endif()
  if(NOT kernel_vector)
    set(kernel_avx2 OFF)
  endif()
  if(kernel_vector)
    list(APPEND linecount_kernel_sources ${linecount_src}/kernels/sse2.cc)
  endif()
  # Only these files are built for AVX2 and for 32-bit ARM's NEON, and
  # each is chosen only after asking the CPU (kernels/list.h).
  if(kernel_avx2)
    list(APPEND linecount_kernel_sources ${linecount_src}/kernels/avx2.cc)
    set_source_files_properties(${linecount_src}/kernels/avx2.cc PROPERTIES
      COMPILE_OPTIONS "-mavx2;-mpopcnt;-mbmi")
  endif()
  if(kernel_neon)
    list(APPEND linecount_kernel_sources ${linecount_src}/kernels/neon.cc)
    set_source_files_properties(${linecount_src}/kernels/neon.cc PROPERTIES
      COMPILE_OPTIONS "${neon_options}")
  endif()
  if(kernel_swar)
    list(APPEND linecount_kernel_sources ${linecount_src}/kernels/swar.cc)
    # GCC's scheduling before register allocation, on by default for
    # RISC-V and s390x, starts every load of two windows at once and
    # spills them.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set_source_files_properties(${linecount_src}/kernels/swar.cc PROPERTIES
        COMPILE_OPTIONS "-fno-schedule-insns")
    endif()
  endif()
  set(linecount_kernel_definitions)
  foreach(k VECTOR AVX2 NEON SWAR)
    string(TOLOWER ${k} lower)
    if(kernel_${lower})
      list(APPEND linecount_kernel_definitions LINECOUNT_${k}=1)
    else()
      list(APPEND linecount_kernel_definitions LINECOUNT_${k}=0)
    endif()
  endforeach()
endmacro()
