# Cross-compiling for Linux on another CPU, CMAKE_SYSTEM_PROCESSOR, with
# Debian's g++-<cpu>-linux-gnu; tests run under qemu-<cpu> (qemu-user)
# when it is installed. Each CPU's toolchain file names the CPU, and the
# GNU triplet where it is not <cpu>-linux-gnu, and includes this.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT linecount_triplet)
  set(linecount_triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
endif()

find_program(LINECOUNT_CROSS_CXX ${linecount_triplet}-g++)
if(NOT LINECOUNT_CROSS_CXX)
  include(${CMAKE_CURRENT_LIST_DIR}/missing_compiler.cmake)
  linecount_missing_compiler(${linecount_triplet}-g++
                             g++-${linecount_triplet})
endif()
set(CMAKE_C_COMPILER ${linecount_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${LINECOUNT_CROSS_CXX})

set(CMAKE_FIND_ROOT_PATH /usr/${linecount_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_PROGRAM qemu-${CMAKE_SYSTEM_PROCESSOR})
if(QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L
      /usr/${linecount_triplet})
endif()
