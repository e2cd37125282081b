# Debian's cross compiler for 32-bit ARM with hardware floating point
# (g++-arm-linux-gnueabihf) with the multiarch packages of that architecture
# (libpci-dev:armhf, libgtest-dev:armhf). The rest is its row in
# scripts/lib/architectures.
set(KESTRION_DEBIAN_ARCH armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
