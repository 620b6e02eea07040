# norva_component(<dir-name>
#   [DEPS <targets...>]          public link dependencies
#   [PRIVATE_DEPS <targets...>]  private link dependencies
#   [PCH <headers...>]           heavy headers precompiled for this component's sources
#   [TEST_DEPS <targets...>]     extra link dependencies of the test executable
#   [BENCH_SKIP <names...>])     bench/<name>.cpp left out of the benchmark executable
#
# Builds the static library norva_<name> from src/**/*.cpp, the GoogleTest executable
# norva_<name>_tests from tests/*.cpp (registered with ctest), and the benchmark executable
# norva_<name>_bench from bench/*.cpp, with one main (cmake/bench_main.cpp); a benchmark's links
# and definitions are added to that executable. Includes are written from the repository root
# ("norva-json/src/reader.hpp").
#
# Build time. The libraries (which make up the addon) and the benchmarks are optimised; test
# sources are compiled without optimisation and with line tables only, which is most of the
# saving as the tests grow. Precompiled headers are built once and shared: every library
# without a PCH list of its own, and every benchmark, reuses norva_pch_lib (fmt and the common
# standard headers), every test executable reuses norva_pch_test (GoogleTest, GoogleMock and
# the same). A PCH list of its own is for a component whose sources share heavy headers of
# their own (qpdf and libvips, Node-API).

# The light flags of test sources (placed after the build type's own -O2 -g, so they win).
set(NORVA_TEST_COMPILE_OPTIONS -O0 -g1)

# The shared precompiled headers: object libraries of one empty source, whose PCH the other
# targets reuse (REUSE_FROM needs the same compile flags, hence the same options and links).
set(NORVA_COMMON_PCH_HEADERS <fmt/format.h> <algorithm> <chrono> <cstdint> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <utility>
    <variant> <vector>)
file(WRITE ${CMAKE_BINARY_DIR}/norva_pch_stub.cpp "// The source of the shared precompiled headers.\n")
add_library(norva_pch_lib OBJECT ${CMAKE_BINARY_DIR}/norva_pch_stub.cpp)
target_link_libraries(norva_pch_lib PRIVATE fmt::fmt)
target_precompile_headers(norva_pch_lib PRIVATE ${NORVA_COMMON_PCH_HEADERS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(norva_pch_lib PRIVATE -Wexit-time-destructors -Werror=exit-time-destructors
                         -Wthread-safety -Werror=thread-safety)
endif()
if(NORVA_BUILD_TESTS)
  add_library(norva_pch_test OBJECT ${CMAKE_BINARY_DIR}/norva_pch_stub.cpp)
  target_link_libraries(norva_pch_test PRIVATE fmt::fmt GTest::gmock GTest::gtest)
  target_compile_options(norva_pch_test PRIVATE ${NORVA_TEST_COMPILE_OPTIONS})
  # Executables would get -fPIE and the object library -fPIC: neither, so the flags match (the
  # compiler makes position-independent executables by default).
  set_target_properties(norva_pch_test PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_precompile_headers(norva_pch_test PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                            ${NORVA_COMMON_PCH_HEADERS})
endif()

# Libraries and test executables compile as unity builds: their sources are joined a few at a
# time, so the headers they share are read, and the inline code and templates they share are
# compiled, once per batch. A source's file-local names (its anonymous namespace, its static
# functions, its using-declarations and macros) must therefore not clash with those of the other
# sources of its target; a library source whose names do is listed in its component's
# norva_unity_skip and compiles on its own. Library batches are half the tests', as an edit of
# one source recompiles its batch, optimised (eight sources at -g1 take a little longer than
# four did with full debug information). -DNORVA_UNITY_LIBRARIES=OFF and -DNORVA_UNITY_TESTS=OFF
# compile each source on its own.
option(NORVA_UNITY_LIBRARIES "Compile the libraries as unity builds" ON)
option(NORVA_UNITY_TESTS "Compile the test executables as unity builds" ON)
set(NORVA_UNITY_BATCH_SIZE 16 CACHE STRING "Test sources joined into one unity source")
set(NORVA_UNITY_LIBRARY_BATCH_SIZE 8 CACHE STRING "Library sources joined into one unity source")
function(norva_unity_tests target)
  if(NORVA_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${NORVA_UNITY_BATCH_SIZE})
  endif()
endfunction()
# Sources of the current directory left out of the unity batches (norva_component's library).
function(norva_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
function(norva_unity_library target)
  if(NORVA_UNITY_LIBRARIES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${NORVA_UNITY_LIBRARY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # gcc takes a joined source for a header, and warns of a type of its anonymous namespace
      # that a function's coroutine frame or a class holds, which only a header shared by
      # several sources would make a fault.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# The main of every benchmark executable, with the run setups its sources add
# (cmake/bench_main.hpp).
if(NORVA_BUILD_BENCHMARKS)
  add_library(norva_bench_main STATIC ${PROJECT_SOURCE_DIR}/cmake/bench_main.cpp)
  target_include_directories(norva_bench_main PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(norva_bench_main PUBLIC benchmark::benchmark)
endif()

# norva_fuzzer(<target> <source> <libraries...>): a libFuzzer target of the current component,
# built only in a clang build directory configured with -DNORVA_BUILD_FUZZERS=ON (docs/hacking.md,
# "Fuzzing"); never part of the ordinary build or of CI.
function(norva_fuzzer target source)
  if(NORVA_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${target} ${source})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE ${ARGN})
  endif()
endfunction()

function(norva_component dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;PCH;TEST_DEPS;BENCH_SKIP" ${ARGN})
  string(REPLACE "-" "_" target ${dir})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} fmt::fmt)
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  else()
    target_precompile_headers(${target} REUSE_FROM norva_pch_lib)
  endif()
  norva_unity_library(${target})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Process-wide objects are constexpr or never destroyed (norva::NoDestructor); members
    # guarded by a mutex are used with it held (norva-platform/src/mutex.hpp).
    target_compile_options(${target} PRIVATE -Wexit-time-destructors -Werror=exit-time-destructors
                           -Wthread-safety -Werror=thread-safety)
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NORVA_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} fmt::fmt GTest::gmock
                          GTest::gtest_main)
    target_compile_options(${target}_tests PRIVATE ${NORVA_TEST_COMPILE_OPTIONS})
    set_target_properties(${target}_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_precompile_headers(${target}_tests REUSE_FROM norva_pch_test)
    norva_unity_tests(${target}_tests)
    add_test(NAME ${target}_tests COMMAND ${target}_tests)
    set_tests_properties(${target}_tests PROPERTIES TIMEOUT 300)
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(name IN LISTS ARG_BENCH_SKIP)
    list(REMOVE_ITEM benches ${CMAKE_CURRENT_SOURCE_DIR}/bench/${name}.cpp)
  endforeach()
  if(NORVA_BUILD_BENCHMARKS AND benches)
    add_executable(${target}_bench ${benches})
    target_link_libraries(${target}_bench PRIVATE ${target} norva_bench_main benchmark::benchmark
                          fmt::fmt)
    # The libraries' precompiled header, whose flags (optimised, -fPIC, fmt's definitions) the
    # benchmarks take.
    set_target_properties(${target}_bench PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target}_bench PRIVATE -fPIC)
    target_precompile_headers(${target}_bench REUSE_FROM norva_pch_lib)
  endif()
endfunction()
