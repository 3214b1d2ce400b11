# Cross build for the 68000 family (Debian: g++-12-m68k-linux-gnu), where the
# platform's first machines run: 32-bit big-endian like PowerPC, but with
# 32-bit fields aligned to 2 bytes rather than 4. Programs are linked
# statically so that qemu-m68k (Debian: qemu-user) runs them without a sysroot.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR m68k)

# C as well as C++: GoogleTest's own project enables both.
set(CMAKE_C_COMPILER m68k-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER m68k-linux-gnu-g++-12)

set(CMAKE_FIND_ROOT_PATH /usr/m68k-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(TARNEX_QEMU_M68K NAMES qemu-m68k qemu-m68k-static REQUIRED
  DOC "qemu user-mode emulator for the 68000 family (Debian: qemu-user)")
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNEX_QEMU_M68K}")
