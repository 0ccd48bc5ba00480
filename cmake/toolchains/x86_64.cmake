# 64-bit x86 on an emulated processor (qemu-user's largest, which has AVX2
# but no AVX-512): the batch walk's kernels chosen by what that processor
# reports, not by the machine the build runs on.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARVOL_CROSS_TRIPLE x86_64-linux-gnu)
set(TARVOL_QEMU qemu-x86_64 -cpu max)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
