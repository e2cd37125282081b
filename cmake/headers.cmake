# Every header under src/ compiled alone, as a translation unit of its own
# with the project's warnings: a header that uses what it never includes
# builds only while another header brings that in by chance, and a newer
# standard library stops it (GCC 13's no longer brings in <cstdint>).
file(GLOB_RECURSE KESTRION_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/src/*.hpp)
set(KESTRION_HEADER_UNITS)
foreach(header ${KESTRION_HEADERS})
  string(REGEX REPLACE "[.]hpp$" ".cpp" unit ${PROJECT_BINARY_DIR}/headers-alone/${header})
  add_custom_command(
    OUTPUT ${unit}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DHEADER=${header} -DOUTPUT=${unit}
      -P ${PROJECT_SOURCE_DIR}/cmake/header-unit.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/src/${header} ${PROJECT_SOURCE_DIR}/cmake/header-unit.cmake
    VERBATIM)
  list(APPEND KESTRION_HEADER_UNITS ${unit})
endforeach()
add_library(kestrion_headers_alone OBJECT ${KESTRION_HEADER_UNITS})
target_compile_options(kestrion_headers_alone PRIVATE ${KESTRION_WARNINGS})
# The include folders of the project and of the libraries its headers name;
# no link, so the check waits for no library to be built.
target_include_directories(kestrion_headers_alone PRIVATE
  $<TARGET_PROPERTY:kestrion_core,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:nlohmann_json::nlohmann_json,INTERFACE_INCLUDE_DIRECTORIES>)
