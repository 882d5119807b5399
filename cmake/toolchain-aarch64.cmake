# Cross-compiles tarnwick for 64-bit ARM Linux (arm64, aarch64) with Debian's
# cross compiler, against the arm64 libraries of Debian's multiarch packages
# (dpkg --add-architecture arm64; scripts/deps arm64 installs both).
#
#   cmake --preset linux-arm64-release     (CMakePresets.json)
#   cmake -S . -B build/arm64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
#
# The programs and the tests run on this machine under qemu-aarch64 (Debian's
# qemu-user-static), which ctest puts in front of each test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TW_ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TW_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TW_ARM64_TRIPLE}-g++)
# Multiarch: the arm64 libraries live beside the build machine's, in
# /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu; headers and
# CMake files that fit every processor (nlohmann-json) are shared.
set(CMAKE_LIBRARY_ARCHITECTURE ${TW_ARM64_TRIPLE})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TW_ARM64_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
# No libraries of the build machine: only the multiarch folder and the cross
# compiler's own are searched for them.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu/cmake /usr/include/x86_64-linux-gnu)

find_program(TW_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(TW_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TW_QEMU_AARCH64}" CACHE STRING "Runs the cross-built programs")
endif()
