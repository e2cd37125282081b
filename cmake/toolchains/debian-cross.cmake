# What both Debian cross builds share. No sysroot: the target's libraries and
# headers are the multiarch ones under /usr/lib/<triplet> and
# /usr/include/<triplet>, which the cross compiler searches by itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KESTRION_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KESTRION_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KESTRION_TRIPLET})
set(CMAKE_STRIP ${KESTRION_TRIPLET}-strip CACHE FILEPATH "")

# pkg-config reads the target's .pc files and none of the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KESTRION_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The test programs run under qemu-user: CTest and the test discovery start
# them through it, and the programs they start in turn reach it through
# binfmt_misc, as on a machine set up by scripts/install-deps.
find_program(KESTRION_QEMU_PROGRAM ${KESTRION_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRION_QEMU_PROGRAM})
