# Debian's cross compiler for 64-bit RISC-V (g++-riscv64-linux-gnu) with the
# multiarch packages of that architecture (libpci-dev:riscv64,
# libgtest-dev:riscv64), which Debian has from Debian 13 on. The rest is its
# row in scripts/lib/architectures.
set(KESTRION_DEBIAN_ARCH riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
