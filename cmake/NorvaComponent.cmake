# norva_component(<dir-name>
#   [DEPS <targets...>]          public link dependencies
#   [PRIVATE_DEPS <targets...>]  private link dependencies
#   [PCH <headers...>]           heavy headers precompiled for this component's sources
#   [TEST_DEPS <targets...>])    extra link dependencies of the test executable
#
# Builds the static library norva_<name> from src/**/*.cpp, the GoogleTest executable
# norva_<name>_tests from tests/*.cpp (registered with ctest), and one benchmark executable per
# bench/*.cpp. Includes are written from the repository root ("norva-json/src/reader.hpp").
function(norva_component dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;PCH;TEST_DEPS" ${ARGN})
  string(REPLACE "-" "_" target ${dir})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Process-wide objects are constexpr or never destroyed (norva::NoDestructor).
    target_compile_options(${target} PRIVATE -Wexit-time-destructors -Werror=exit-time-destructors)
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NORVA_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(ARG_PCH)
      target_precompile_headers(${target}_tests PRIVATE ${ARG_PCH} <gtest/gtest.h>)
    else()
      target_precompile_headers(${target}_tests PRIVATE <gtest/gtest.h>)
    endif()
    add_test(NAME ${target}_tests COMMAND ${target}_tests)
    set_tests_properties(${target}_tests PROPERTIES TIMEOUT 300)
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(NORVA_BUILD_BENCHMARKS)
    foreach(bench IN LISTS benches)
      get_filename_component(name ${bench} NAME_WE)
      add_executable(${target}_bench_${name} ${bench})
      target_link_libraries(${target}_bench_${name} PRIVATE ${target} benchmark::benchmark)
    endforeach()
  endif()
endfunction()
