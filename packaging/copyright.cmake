# Makes the package's machine-readable copyright file from copyright.in and
# the project's LICENSE, so that the licence text has one source.
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<file> [-DBLAKE3_DIR=<dir>] [-DSTATIC_LIBM=ON]
#         -P copyright.cmake
# BLAKE3_DIR names the BLAKE3 C sources compiled into the program; empty when
# the program links the system's libblake3 instead, and then the BLAKE3
# paragraphs (between @BLAKE3_BEGIN@ and @BLAKE3_END@) are left out.
# STATIC_LIBM says that two functions of the static libm are linked in; where
# the program loads the shared libm instead, what lies between @LIBM_BEGIN@
# and @LIBM_END@ is left out.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/text.cmake)

foreach(required SOURCE_DIR OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "copyright.cmake: -D${required}= is required")
  endif()
endforeach()

# LICENSE gives the copyright line and, from "Permission" on, the licence
# text, which DEP-5 wants indented by one space with "." for a blank line.
file(READ ${SOURCE_DIR}/LICENSE license)
set(kestrion_copyright "")
set(expat_text "")
set(in_text FALSE)
while(NOT license STREQUAL "")
  kestrion_pop_line(license line)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(kestrion_copyright "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Permission is hereby granted")
    set(in_text TRUE)
  endif()
  if(in_text)
    if(line STREQUAL "")
      string(APPEND expat_text " .\n")
    else()
      string(APPEND expat_text " ${line}\n")
    endif()
  endif()
endwhile()
if(kestrion_copyright STREQUAL "" OR expat_text STREQUAL "")
  message(FATAL_ERROR "${SOURCE_DIR}/LICENSE has no \"Copyright (c)\" line or no licence text")
endif()
string(REGEX REPLACE "\n$" "" expat_text "${expat_text}")

file(READ ${CMAKE_CURRENT_LIST_DIR}/copyright.in template)
set(copyright "")
set(keep TRUE)
while(NOT template STREQUAL "")
  kestrion_pop_line(template line)
  if(line STREQUAL "@BLAKE3_BEGIN@")
    if(NOT BLAKE3_DIR)
      set(keep FALSE)
    endif()
  elseif(line STREQUAL "@LIBM_BEGIN@")
    if(NOT STATIC_LIBM)
      set(keep FALSE)
    endif()
  elseif(line STREQUAL "@BLAKE3_END@" OR line STREQUAL "@LIBM_END@")
    set(keep TRUE)
  elseif(keep)
    string(APPEND copyright "${line}\n")
  endif()
endwhile()

string(REPLACE "@KESTRION_COPYRIGHT@" "${kestrion_copyright}" copyright "${copyright}")
string(REPLACE "@EXPAT_TEXT@" "${expat_text}" copyright "${copyright}")
string(REPLACE "@BLAKE3_DIR@" "${BLAKE3_DIR}" copyright "${copyright}")
kestrion_write_file(${OUTPUT} "${copyright}")
