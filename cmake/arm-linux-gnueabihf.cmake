# Linux on 32-bit ARM with hard float (Debian's armhf: ARMv7 and VFP),
# cross-compiled; tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(linecount_triplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
