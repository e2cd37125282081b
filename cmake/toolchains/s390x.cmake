# Debian's cross compiler for IBM Z (g++-s390x-linux-gnu), the one big-endian
# target. Its libraries come from a sysroot unpacked from Debian's s390x
# packages (scripts/install-deps makes it, where its row in
# scripts/lib/architectures says): where the machine's own libc6 has an
# update that the s390x archive lacks, multiarch cannot install them.
set(KESTRION_DEBIAN_ARCH s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
