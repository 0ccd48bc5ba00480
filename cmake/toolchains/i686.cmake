# 32-bit x86: the build asks for SSE arithmetic, not the x87 unit's extended
# precision; the emulated processor must have SSE2.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARVOL_CROSS_TRIPLE i686-linux-gnu)
set(TARVOL_QEMU qemu-i386 -cpu max)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
