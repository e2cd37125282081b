# Installation layout, the Debian package and the tests that check both.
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

install(FILES ${KESTRION_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/config.example.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/config.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrion)

set(KESTRION_MAINTAINER "kestrion developers <kestrion@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrion)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTRION_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system-information summary for the terminal")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kestrion prints the user and host, then one coloured line per fact: OS,\n"
  "kernel, uptime, installed packages, shell, CPU, GPUs, memory, swap, disk,\n"
  "local IPv4 addresses, window manager, terminal and locale, beside a\n"
  "picture drawn with text characters and two rows of colour swatches.\n"
  "\n"
  "Which lines are shown, their labels and colours, and the picture are set\n"
  "in an optional JSON file, ~/.config/kestrion/config.json. The package\n"
  "includes the manual page, an example configuration and a JSON Schema of\n"
  "the file for editors.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the libraries the binary links (libc6, libpci3);
# pci.ids is the data libpci reads the GPU names from, which no library
# dependency names.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpci3, pci.ids")
include(CPack)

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
  kestrion_package_test(package.readme_picture readme_picture_test.py --source ${PROJECT_SOURCE_DIR})

  # The package is built once per test run, into a directory of its own, and
  # the test that reads it waits for that. A DESTDIR left in the environment
  # would stage the package's files somewhere else.
  set(KESTRION_TEST_DEB_DIR ${PROJECT_BINARY_DIR}/package-test)
  add_test(NAME package.deb.build
    COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
      ${CMAKE_CPACK_COMMAND} -G DEB --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake -B ${KESTRION_TEST_DEB_DIR})
  set_tests_properties(package.deb.build PROPERTIES FIXTURES_SETUP kestrion_deb TIMEOUT 300)
  kestrion_package_test(package.deb deb_test.py
    --source ${PROJECT_SOURCE_DIR} --package-dir ${KESTRION_TEST_DEB_DIR} --version ${PROJECT_VERSION})
  set_tests_properties(package.deb PROPERTIES FIXTURES_REQUIRED kestrion_deb)
endif()
