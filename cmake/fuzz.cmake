# Test-only binaries; none of them is installed or part of build/kestrion.
#
# kestrion_oom: src/main/main.cpp itself, its allocator made to fail at the
# allocation named by KESTRION_FAIL_ALLOCATION (tests/oom/failing_gpa.hpp), for
# the process-level allocation walk in tests/oom.
#
# <target>_replay: each fuzz target over its committed corpus, as a CTest test.
#
# KESTRION_FUZZ: one libFuzzer binary per fuzz/*_fuzz.cpp, linked against the
# library built the same way. Needs clang and KESTRION_SANITIZE=ON, e.g.
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
#         -DKESTRION_SANITIZE=ON -DKESTRION_FUZZ=ON -DKESTRION_TESTS=OFF
#   cmake --build build-fuzz --target kestrion_fuzzers

if(KESTRION_TESTS)
  add_executable(kestrion_oom src/main/main.cpp)
  target_compile_options(kestrion_oom PRIVATE ${KESTRION_WARNINGS}
    -include ${PROJECT_SOURCE_DIR}/tests/oom/failing_gpa.hpp)
  target_link_libraries(kestrion_oom PRIVATE kestrion_core)
  target_compile_definitions(kestrion_tests PRIVATE KESTRION_OOM_BINARY="$<TARGET_FILE:kestrion_oom>")
  add_dependencies(kestrion_tests kestrion_oom)

  # Every fuzz target replays its committed corpus as an ordinary test, with
  # whichever compiler and sanitizers this build uses; a crash input saved
  # there stays a test for good.
  file(GLOB KESTRION_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(source IN LISTS KESTRION_FUZZ_TARGET_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name}_replay ${source} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
    target_compile_options(${name}_replay PRIVATE ${KESTRION_WARNINGS})
    target_link_libraries(${name}_replay PRIVATE kestrion_core)
    add_test(NAME FuzzCorpus.${name} COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endforeach()
endif()

option(KESTRION_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
if(KESTRION_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESTRION_FUZZ needs clang (libFuzzer), e.g. -DCMAKE_CXX_COMPILER=clang++-19")
  endif()
  if(NOT KESTRION_SANITIZE)
    message(FATAL_ERROR "KESTRION_FUZZ needs -DKESTRION_SANITIZE=ON: a fuzzer without the sanitizers misses most faults")
  endif()
  # Coverage feedback for the library too, not just for the targets.
  target_compile_options(kestrion_core PRIVATE -fsanitize=fuzzer-no-link)

  file(GLOB KESTRION_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  add_custom_target(kestrion_fuzzers)
  foreach(source IN LISTS KESTRION_FUZZ_TARGET_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
    target_compile_options(${name} PRIVATE ${KESTRION_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE kestrion_core)
    add_dependencies(kestrion_fuzzers ${name})
  endforeach()
endif()
