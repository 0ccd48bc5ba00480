# 64-bit Arm, little-endian; its compiler would fuse multiply-adds if the build let it.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARVOL_CROSS_TRIPLE aarch64-linux-gnu)
set(TARVOL_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
