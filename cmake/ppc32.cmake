# Cross build for 32-bit big-endian PowerPC (Debian: g++-powerpc-linux-gnu),
# the word size and byte order of the real target. Programs are linked
# statically so that qemu-ppc (Debian: qemu-user) runs them without a sysroot.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

# C as well as C++: GoogleTest's own project enables both.
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(TARNEX_QEMU_PPC NAMES qemu-ppc qemu-ppc-static REQUIRED
  DOC "qemu user-mode emulator for 32-bit PowerPC (Debian: qemu-user)")
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNEX_QEMU_PPC}")
