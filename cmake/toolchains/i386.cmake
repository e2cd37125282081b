# Debian's cross compiler for 32-bit x86 (g++-i686-linux-gnu) with the
# multiarch packages of that architecture (libpci-dev:i386, libgtest-dev:i386).
# The compiler is named for i686, Debian's folders for i386. An x86-64 kernel
# runs the programs itself: no emulator. The rest is its row in
# scripts/lib/architectures.
set(KESTRION_DEBIAN_ARCH i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
