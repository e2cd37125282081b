# Debian's cross compiler for 32-bit ARM with the soft-float ABI, ARMv5TE and
# later (g++-arm-linux-gnueabi), with the multiarch packages of that
# architecture (libpci-dev:armel, libgtest-dev:armel). The rest is its row in
# scripts/lib/architectures.
set(KESTRION_DEBIAN_ARCH armel)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
