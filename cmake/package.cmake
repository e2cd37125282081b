# Installation layout, the files of the Debian package that the build makes,
# and the tests that check both. The package itself is made through debian/
# (scripts/build-deb, `make deb`).
include(GNUInstallDirs)

# The manual page is installed compressed, as Debian wants it; -n keeps the
# file's name and time out of the archive so that rebuilds are identical.
find_program(KESTRION_GZIP gzip REQUIRED)
set(KESTRION_MANPAGE ${PROJECT_SOURCE_DIR}/docs/kestrion.1)
set(KESTRION_MANPAGE_GZ ${PROJECT_BINARY_DIR}/kestrion.1.gz)
add_custom_command(
  OUTPUT ${KESTRION_MANPAGE_GZ}
  COMMAND ${KESTRION_GZIP} -9 -n -c ${KESTRION_MANPAGE} > ${KESTRION_MANPAGE_GZ}
  DEPENDS ${KESTRION_MANPAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(kestrion_manpage ALL DEPENDS ${KESTRION_MANPAGE_GZ})

# The Maintainer of the package and of its changelog entries: a role address
# of the project, never a person's.
set(KESTRION_DEFAULT_MAINTAINER "kestrion developers <maintainers@kestrion.org>")
set(KESTRION_MAINTAINER ${KESTRION_DEFAULT_MAINTAINER}
    CACHE STRING "Maintainer field of the Debian package and its changelog")
# A build directory configured before keeps the former default, an address on
# localhost that Debian rejects; a value set by hand stays.
if(KESTRION_MAINTAINER STREQUAL "kestrion developers <kestrion@localhost>")
  set_property(CACHE KESTRION_MAINTAINER PROPERTY VALUE ${KESTRION_DEFAULT_MAINTAINER})
endif()

# The copyright file, in Debian's machine-readable form, names the licence of
# every piece compiled into the binary: BLAKE3 only where its C sources are
# compiled in rather than the system's libblake3 linked.
set(KESTRION_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
if(LIBBLAKE3_FOUND)
  set(KESTRION_COMPILED_BLAKE3 "")
else()
  set(KESTRION_COMPILED_BLAKE3 ${BLAKE3_DIR})
endif()
add_custom_command(
  OUTPUT ${KESTRION_COPYRIGHT}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${KESTRION_COPYRIGHT}
    -DBLAKE3_DIR=${KESTRION_COMPILED_BLAKE3} -DSTATIC_LIBM=${KESTRION_STATIC_LIBM} -P ${PROJECT_SOURCE_DIR}/packaging/copyright.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright.in
    ${PROJECT_SOURCE_DIR}/packaging/copyright.cmake ${PROJECT_SOURCE_DIR}/packaging/text.cmake
  COMMENT "Making the copyright file"
  VERBATIM)

# Debian's changelog.gz of a native package, made from CHANGELOG.md.
set(KESTRION_CHANGELOG ${PROJECT_BINARY_DIR}/changelog)
add_custom_command(
  OUTPUT ${KESTRION_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${KESTRION_CHANGELOG}
    -DPACKAGE=kestrion -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${KESTRION_MAINTAINER}
    -P ${PROJECT_SOURCE_DIR}/packaging/changelog.cmake
  COMMAND ${KESTRION_GZIP} -9 -n -f ${KESTRION_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/packaging/changelog.cmake
    ${PROJECT_SOURCE_DIR}/packaging/text.cmake
  COMMENT "Making the Debian changelog from CHANGELOG.md"
  VERBATIM)
add_custom_target(kestrion_package_docs ALL DEPENDS ${KESTRION_COPYRIGHT} ${KESTRION_CHANGELOG}.gz)

install(FILES ${KESTRION_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/config.example.json ${KESTRION_COPYRIGHT} ${KESTRION_CHANGELOG}.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/config.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrion)

if(KESTRION_TESTS)
  # Debian's interpreter first: that is where python3-jsonschema installs.
  find_program(KESTRION_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(KESTRION_PYTHON3 python3)
  set(KESTRION_PACKAGE_TESTS ${PROJECT_SOURCE_DIR}/tests/package)

  function(kestrion_package_test name script)
    add_test(NAME ${name} COMMAND ${KESTRION_PYTHON3} -B ${KESTRION_PACKAGE_TESTS}/${script} ${ARGN})
    # A missing tool makes a script exit 77: the test shows as skipped, with its reason.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endfunction()

  kestrion_package_test(package.manpage manpage_test.py --source ${PROJECT_SOURCE_DIR})
  kestrion_package_test(package.schema schema_test.py
    --source ${PROJECT_SOURCE_DIR} --binary $<TARGET_FILE:kestrion>)
  kestrion_package_test(package.install install_test.py
    --source ${PROJECT_SOURCE_DIR} --build ${PROJECT_BINARY_DIR})
  kestrion_package_test(package.install_deps install_deps_test.py --source ${PROJECT_SOURCE_DIR})
  kestrion_package_test(package.architectures architectures_test.py --source ${PROJECT_SOURCE_DIR})
  kestrion_package_test(package.cross_deps cross_deps_test.py --source ${PROJECT_SOURCE_DIR} --cmake ${CMAKE_COMMAND})
  kestrion_package_test(package.build_options build_options_test.py --source ${PROJECT_SOURCE_DIR} --cmake ${CMAKE_COMMAND})
  kestrion_package_test(package.dist dist_test.py --source ${PROJECT_SOURCE_DIR} --cmake ${CMAKE_COMMAND})
  kestrion_package_test(package.readme_picture readme_picture_test.py --source ${PROJECT_SOURCE_DIR})
  kestrion_package_test(package.bench_table bench_table_test.py --source ${PROJECT_SOURCE_DIR})
  kestrion_package_test(package.profile_table profile_table_test.py --source ${PROJECT_SOURCE_DIR})
  # Runs each test layer's command of the README as written, so it takes a while.
  kestrion_package_test(package.readme_commands readme_commands_test.py --source ${PROJECT_SOURCE_DIR}
    --build ${PROJECT_BINARY_DIR} --cross=$<BOOL:${CMAKE_CROSSCOMPILING}>)
  set_tests_properties(package.readme_commands PROPERTIES TIMEOUT 900)
  # How the limits gate judges a run, apart from the runs themselves (make limits).
  add_test(NAME gates.limits_judging
    COMMAND ${KESTRION_PYTHON3} -B ${PROJECT_SOURCE_DIR}/tests/gates/limits_test.py --source ${PROJECT_SOURCE_DIR})
  kestrion_package_test(package.copyright copyright_test.py --source ${PROJECT_SOURCE_DIR}
    --build ${PROJECT_BINARY_DIR} --cmake ${CMAKE_COMMAND} --blake3-dir=${KESTRION_COMPILED_BLAKE3}
    --static-libm=$<BOOL:${KESTRION_STATIC_LIBM}>)
  kestrion_package_test(package.changelog changelog_test.py --source ${PROJECT_SOURCE_DIR}
    --build ${PROJECT_BINARY_DIR} --cmake ${CMAKE_COMMAND} --version ${PROJECT_VERSION}
    --maintainer ${KESTRION_MAINTAINER})
  # The packages are built once per test run by dpkg-buildpackage from a copy
  # of this tree, without their suite (this run is the suite), and the tests
  # that read them wait for that. A package build does not run these tests
  # itself (debian/rules leaves them out). lintian judges the binary that users
  # get: a sanitizer build links differently and is no package to hand out. A
  # DESTDIR left in the environment would stage the package's files somewhere
  # else.
  if(NOT KESTRION_SANITIZE AND NOT KESTRION_SANITIZE_THREAD)
    set(KESTRION_TEST_DEB_DIR ${PROJECT_BINARY_DIR}/package-test)
    if(CMAKE_CROSSCOMPILING)
      set(KESTRION_DEB_ARCH_FLAGS --arch ${KESTRION_DEBIAN_ARCH})
    endif()
    # Skipped, as the tests that read the package skip themselves, where
    # Debian's tools are missing: another distribution's package build runs
    # this suite too.
    add_test(NAME package.deb.build
      COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR sh -c [[
        for tool in dpkg-buildpackage dh; do
          command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/install-deps --package installs it)"; exit 77; }
        done
        exec "$@"]] build-deb
        ${PROJECT_SOURCE_DIR}/scripts/build-deb --nocheck ${KESTRION_DEB_ARCH_FLAGS} ${KESTRION_TEST_DEB_DIR})
    set_tests_properties(package.deb.build PROPERTIES FIXTURES_SETUP kestrion_deb TIMEOUT 900 SKIP_RETURN_CODE 77)
    kestrion_package_test(package.deb deb_test.py --source ${PROJECT_SOURCE_DIR} --build ${PROJECT_BINARY_DIR}
      --package-dir ${KESTRION_TEST_DEB_DIR} --version ${PROJECT_VERSION} --architecture=${KESTRION_DEBIAN_ARCH}
      --sysroot=${KESTRION_SYSROOT})
    kestrion_package_test(package.lintian lintian_test.py --source ${PROJECT_SOURCE_DIR}
      --package-dir ${KESTRION_TEST_DEB_DIR} --version ${PROJECT_VERSION} --architecture=${KESTRION_DEBIAN_ARCH})
    set_tests_properties(package.deb package.lintian PROPERTIES FIXTURES_REQUIRED kestrion_deb)
    set_tests_properties(package.lintian PROPERTIES TIMEOUT 600)
    # A second build, elsewhere and otherwise set up, made byte for byte the
    # same. Built for this machine only: a cross build takes the same steps.
    if(NOT CMAKE_CROSSCOMPILING)
      kestrion_package_test(package.reproducible reproducible_test.py --source ${PROJECT_SOURCE_DIR}
        --package-dir ${KESTRION_TEST_DEB_DIR} --version ${PROJECT_VERSION})
      set_tests_properties(package.reproducible PROPERTIES FIXTURES_REQUIRED kestrion_deb TIMEOUT 900)
    endif()
  endif()
endif()
