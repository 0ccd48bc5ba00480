# Shared by the toolchain files beside it: the engine built by one of Debian's
# cross compilers, linked statically so that qemu-user runs it without the
# other machine's libraries. Each file sets CMAKE_SYSTEM_PROCESSOR,
# TARVOL_CROSS_TRIPLE (the compiler's prefix) and TARVOL_QEMU (the emulator
# command, a list) before including this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${TARVOL_CROSS_TRIPLE}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVOL_QEMU})

set(CMAKE_FIND_ROOT_PATH /usr/${TARVOL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
