# Building the DOS .COM program with the system's GCC and binutils: code
# for x86 real mode (-m16, which needs a 386 or later), no C library, and
# a flat image linked at offset 0x100 by src/dos/com.ld.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(LINECOUNT_DOS ON)

find_program(LINECOUNT_DOS_CXX g++)
if(NOT LINECOUNT_DOS_CXX)
  include(${CMAKE_CURRENT_LIST_DIR}/missing_compiler.cmake)
  linecount_missing_compiler(g++ g++)
endif()
set(CMAKE_CXX_COMPILER ${LINECOUNT_DOS_CXX})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No exceptions, RTTI, unwind tables or stack protector: nothing of the
# C++ runtime exists here. The library functions loops would turn into
# are the DOS layer's own, which must not call themselves.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions \
-fno-rtti -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables \
-fno-threadsafe-statics -fno-tree-loop-distribute-patterns \
-mpreferred-stack-boundary=2")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")

find_program(LINECOUNT_DOS_LD NAMES ld REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE
    "${LINECOUNT_DOS_LD} -m elf_i386 -T ${CMAKE_CURRENT_LIST_DIR}/../src/dos/com.ld <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
