# Debian's cross compiler for 64-bit ARM (g++-aarch64-linux-gnu) with the
# multiarch packages of that architecture (libpci-dev:arm64, libgtest-dev:arm64).
# The rest is its row in scripts/lib/architectures.
set(KESTRION_DEBIAN_ARCH arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
