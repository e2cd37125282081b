# What the Debian cross builds share. The target's libraries and headers are
# the multiarch ones under /usr/lib/<multiarch> and /usr/include/<multiarch>,
# which the cross compiler searches by itself, or the same folders under
# KESTRION_SYSROOT where the packages could only be unpacked there. The
# compiler's triplet names the tools; Debian's multiarch name (i386-linux-gnu
# where the compiler is i686-linux-gnu) names the folders.
set(CMAKE_SYSTEM_NAME Linux)
# The triplet, the multiarch name, the emulator and the sysroot come from the
# row of KESTRION_DEBIAN_ARCH in the table of architectures, each where the
# toolchain file or the command line has not set it already.
set(KESTRION_ARCHITECTURES ${CMAKE_CURRENT_LIST_DIR}/../../scripts/lib/architectures)
file(STRINGS ${KESTRION_ARCHITECTURES} kestrion_arch_row REGEX "^${KESTRION_DEBIAN_ARCH}[ \t]")
if(NOT kestrion_arch_row)
  message(FATAL_ERROR "no row for ${KESTRION_DEBIAN_ARCH} in ${KESTRION_ARCHITECTURES}")
endif()
string(REGEX REPLACE "[ \t]+" ";" kestrion_arch_row "${kestrion_arch_row}")
list(GET kestrion_arch_row 1 kestrion_arch_triplet)
list(GET kestrion_arch_row 2 kestrion_arch_multiarch)
list(GET kestrion_arch_row 3 kestrion_arch_runs)
list(GET kestrion_arch_row 4 kestrion_arch_sysroot)
if(NOT DEFINED KESTRION_TRIPLET)
  set(KESTRION_TRIPLET ${kestrion_arch_triplet})
endif()
if(NOT DEFINED KESTRION_MULTIARCH AND NOT kestrion_arch_multiarch STREQUAL "=")
  set(KESTRION_MULTIARCH ${kestrion_arch_multiarch})
endif()
if(NOT DEFINED KESTRION_QEMU AND kestrion_arch_runs MATCHES "^qemu-")
  set(KESTRION_QEMU ${kestrion_arch_runs}-static)
endif()
if(NOT kestrion_arch_sysroot STREQUAL "-")
  set(KESTRION_SYSROOT ${kestrion_arch_sysroot} CACHE PATH "Libraries of the target, unpacked from its packages")
  # Where another row's programs run under the same emulator (armel's and
  # armhf's, qemu-arm), scripts/with-sysroot lays the sysroot's libraries
  # over the machine's own for each run, so the programs find them where
  # multiarch would install them. A build-tree RUNPATH into the sysroot would
  # have the test programs load a second copy of each library, not the one
  # the program they start loads.
  file(STRINGS ${KESTRION_ARCHITECTURES} kestrion_arch_rows REGEX "^[a-z0-9]")
  foreach(kestrion_arch_other IN LISTS kestrion_arch_rows)
    string(REGEX REPLACE "[ \t]+" ";" kestrion_arch_other "${kestrion_arch_other}")
    list(GET kestrion_arch_other 0 kestrion_arch_other_name)
    list(GET kestrion_arch_other 3 kestrion_arch_other_runs)
    if(kestrion_arch_other_runs STREQUAL kestrion_arch_runs AND NOT kestrion_arch_other_name STREQUAL KESTRION_DEBIAN_ARCH)
      set(CMAKE_SKIP_BUILD_RPATH ON)
    endif()
  endforeach()
endif()
# What a machine without the cross packages lacks is named with the command
# that installs it, before CMake's own words about a compiler or a program it
# cannot find.
set(KESTRION_CROSS_DEPS "`make deps ARCH=${KESTRION_DEBIAN_ARCH}` installs what its build needs (`make test-deps ARCH=${KESTRION_DEBIAN_ARCH}` what its tests need too)")
find_program(KESTRION_CROSS_CXX ${KESTRION_TRIPLET}-g++)
if(NOT KESTRION_CROSS_CXX)
  message(FATAL_ERROR "no cross compiler ${KESTRION_TRIPLET}-g++ for ${KESTRION_DEBIAN_ARCH}: ${KESTRION_CROSS_DEPS}")
endif()
set(CMAKE_C_COMPILER ${KESTRION_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KESTRION_TRIPLET}-g++)
if(NOT KESTRION_MULTIARCH)
  set(KESTRION_MULTIARCH ${KESTRION_TRIPLET})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${KESTRION_MULTIARCH})
set(CMAKE_STRIP ${KESTRION_TRIPLET}-strip CACHE FILEPATH "")

# pkg-config reads the target's .pc files and none of the build machine's.
if(KESTRION_SYSROOT)
  if(NOT EXISTS ${KESTRION_SYSROOT}/usr/lib/${KESTRION_MULTIARCH}/pkgconfig/libpci.pc)
    message(FATAL_ERROR "no ${KESTRION_DEBIAN_ARCH} libraries in ${KESTRION_SYSROOT}: ${KESTRION_CROSS_DEPS}")
  endif()
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KESTRION_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} ${KESTRION_SYSROOT}/usr/lib/${KESTRION_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
  # CMake packages (GTest) are looked for in the sysroot first, then on the
  # build machine (nlohmann_json, header-only and the same for every target).
  set(CMAKE_FIND_ROOT_PATH ${KESTRION_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
  # The libraries that the sysroot's libraries need in turn (libpci's libudev
  # and libz) are found there at link time.
  foreach(dir ${KESTRION_SYSROOT}/lib/${KESTRION_MULTIARCH} ${KESTRION_SYSROOT}/usr/lib/${KESTRION_MULTIARCH})
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
  endforeach()
else()
  if(NOT EXISTS /usr/lib/${KESTRION_MULTIARCH}/pkgconfig/libpci.pc)
    message(FATAL_ERROR "no ${KESTRION_DEBIAN_ARCH} libraries (libpci-dev:${KESTRION_DEBIAN_ARCH}): ${KESTRION_CROSS_DEPS}")
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KESTRION_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
endif()
set(ENV{PKG_CONFIG_PATH} "")

# The test programs run under qemu-user: CTest and the test discovery start
# them through it, and the programs they start in turn reach it through
# binfmt_misc, as on a machine set up by scripts/install-deps (which also
# links the sysroot where qemu looks for a target's libraries by default,
# /etc/qemu-binfmt/<cpu>). A target that this machine's kernel runs itself
# names no emulator.
if(KESTRION_QEMU)
  find_program(KESTRION_QEMU_PROGRAM ${KESTRION_QEMU})
  if(NOT KESTRION_QEMU_PROGRAM)
    message(FATAL_ERROR "no ${KESTRION_QEMU} (qemu-user-static) to run the ${KESTRION_DEBIAN_ARCH} tests: ${KESTRION_CROSS_DEPS}")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRION_QEMU_PROGRAM})
endif()
