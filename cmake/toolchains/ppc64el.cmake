# Debian's cross compiler for 64-bit little-endian POWER
# (g++-powerpc64le-linux-gnu) with the multiarch packages of that architecture
# (libpci-dev:ppc64el, libgtest-dev:ppc64el). The rest is its row in
# scripts/lib/architectures.
set(KESTRION_DEBIAN_ARCH ppc64el)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
