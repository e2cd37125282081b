# Debian's cross compiler for 64-bit little-endian POWER
# (g++-powerpc64le-linux-gnu) with the multiarch packages of that architecture
# (libpci-dev:ppc64el, libgtest-dev:ppc64el).
set(KESTRION_TRIPLET powerpc64le-linux-gnu)
set(KESTRION_DEBIAN_ARCH ppc64el)
set(KESTRION_QEMU qemu-ppc64le-static)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
