# Helpers that give every folder the same shape: one library made of the
# folder's *.cc files, and one test binary made of its *_unittest.cc files.

# tsq_optional_libs(<out-var> <libs>...)
# Project libraries (tsq_*) are linked only if their folder is built, checked
# when the build is generated, so the order of folders does not matter.
function(tsq_optional_libs out)
  set(result "")
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^tsq_")
      list(APPEND result "$<TARGET_NAME_IF_EXISTS:${lib}>")
    else()
      list(APPEND result ${lib})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# tsq_folder_library(<target> [LINK <libs>...])
# Builds the folder's sources (everything but *_unittest.cc and files under
# test/) into one static library. Include paths start at the repository root.
function(tsq_folder_library target)
  cmake_parse_arguments(ARG "" "" "LINK;PRIVATE_LINK;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_unittest\\.cc$")
  list(FILTER srcs EXCLUDE REGEX "_browsertest\\.cc$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cc$")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  # Project libraries that are not built (yet) are left out of the link, so a
  # folder can name the neighbours it will use before they exist.
  tsq_optional_libs(link ${ARG_LINK})
  tsq_optional_libs(private_link ${ARG_PRIVATE_LINK})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}
                                                ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${link} PRIVATE ${private_link})
  else()
    # A folder of headers only (interfaces whose behaviour comes later).
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}
                                                   ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${link} ${private_link})
  endif()
  set_property(GLOBAL APPEND PROPERTY TSQ_ALL_LIBRARIES ${target})
endfunction()

# tsq_use_test_build_settings(<target>)
# Test programs are most of the build: about half its translation units, each
# spending some seven seconds parsing GoogleTest, GoogleMock and the JSON
# library, and most of the rest optimising and instrumenting test bodies that
# run once. So a test program compiles without optimisation (the code under
# test keeps its libraries' flags) and reuses one precompiled header of those
# libraries, made once by tsq_test_pch (tsq_test_build_settings() below). The
# header must be built with exactly the flags of the programs that use it,
# hence one place for both; a program whose flags differ fails to build
# (-Winvalid-pch with warnings as errors) rather than silently parsing it all.
function(tsq_use_test_build_settings target)
  target_compile_options(${target} PRIVATE -O0)
  # A test run starts one process per test, and a sanitizer build's
  # position-independent test program spends a third of its start-up applying
  # some 1.6 million relocations; a fixed-address program has none to apply.
  target_link_options(${target} PRIVATE -no-pie)
  if(TARGET tsq_test_pch AND NOT target STREQUAL "tsq_test_pch")
    target_precompile_headers(${target} REUSE_FROM tsq_test_pch)
  endif()
endfunction()

# tsq_test_build_settings()
# Makes tsq_test_pch, the test programs' shared precompiled header.
function(tsq_test_build_settings)
  if(NOT TSQ_BUILD_TESTS OR TSQ_FUZZ)
    return()
  endif()
  add_library(tsq_test_pch OBJECT ${PROJECT_SOURCE_DIR}/testing/precompiled.cc)
  target_link_libraries(tsq_test_pch PRIVATE GTest::gmock GTest::gtest
                        nlohmann_json::nlohmann_json)
  target_precompile_headers(tsq_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
    <string> <string_view> <thread> <utility> <vector>)
  # Test programs are executables, so the header is built as theirs are
  # (position-independent executable code), not as a library's.
  set_target_properties(tsq_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(tsq_test_pch PRIVATE -fPIE)
  tsq_use_test_build_settings(tsq_test_pch)
endfunction()

# tsq_gtest_binary(<name> LABELS <labels> TIMEOUT <seconds> SOURCES <files>...
#                  [LINK <libs>...] [RUN_SERIAL] [SOAK <gtest patterns>...])
# One GoogleTest program whose tests CTest finds when it runs (not at build
# time, so a sanitizer build does not start every binary while linking).
# Tests matching a SOAK pattern (such as "*.AGigabyteUpload") move gigabytes
# or run for minutes: they run small in the default run, and once more under
# the name <test>.soak with only the label "soak" and TSQ_SOAK=1
# (testing/soak.h), at full size, for scripts/soak.
function(tsq_gtest_binary name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT" "LINK;LABELS;SOURCES;SOAK"
                        ${ARGN})
  # Every test may use the shared test helpers under testing/.
  tsq_optional_libs(link ${ARG_LINK} tsq_testing)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${link} GTest::gmock GTest::gtest_main)
  tsq_use_test_build_settings(${name})
  set(extra "")
  if(ARG_RUN_SERIAL)
    set(extra RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ${extra})
  if(ARG_SOAK)
    list(JOIN ARG_SOAK ":" soak_filter)
    # One at a time: each may take the machine's memory bandwidth or disk.
    # The one label "soak" alone: the discovery would spread a list of labels
    # over the other properties.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${soak_filter}"
      TEST_SUFFIX ".soak"
      PROPERTIES TIMEOUT 3600 LABELS soak RUN_SERIAL TRUE
                 ENVIRONMENT TSQ_SOAK=1)
  endif()
endfunction()

# tsq_folder_tests(<target> [LINK <libs>...] [LABELS <labels>...]
#                  [SOURCES <extra files>...] [SOAK <gtest patterns>...])
# Builds the folder's *_unittest.cc files into <target>_unittests and hands
# every test to CTest.
function(tsq_folder_tests target)
  if(NOT TSQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LINK;LABELS;SOURCES;EXCLUDE;SOAK"
                        ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_unittest.cc)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT tests)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  tsq_gtest_binary(${target}_unittests
    SOURCES ${tests} ${ARG_SOURCES}
    LINK ${target} ${ARG_LINK}
    TIMEOUT ${ARG_TIMEOUT}
    LABELS unit ${ARG_LABELS}
    SOAK ${ARG_SOAK})
endfunction()

# tsq_integration_tests(<name> [LINK <libs>...] [TIMEOUT <seconds>])
# Builds the *_unittest.cc files of a folder that holds only tests (tests that
# drive several layers together, with no source of their own name) into
# <name>. Their tests carry the CTest label "integration" and run with the
# unit tests.
function(tsq_integration_tests name)
  if(NOT TSQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LINK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_unittest.cc)
  if(NOT tests)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  tsq_gtest_binary(${name} SOURCES ${tests} LINK ${ARG_LINK}
                   TIMEOUT ${ARG_TIMEOUT} LABELS integration)
endfunction()

# tsq_browser_tests(<target> SOURCES <files>... [LINK <libs>...]
#                   [SOAK <gtest patterns>...])
# Tests that start a real Chromium. They carry the CTest label "browser" and
# run one at a time, since each starts browser processes of its own.
function(tsq_browser_tests name)
  if(NOT TSQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LINK;SOURCES;SOAK" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  tsq_gtest_binary(${name} SOURCES ${ARG_SOURCES} LINK ${ARG_LINK}
                   TIMEOUT ${ARG_TIMEOUT} LABELS browser RUN_SERIAL
                   SOAK ${ARG_SOAK})
endfunction()

# tsq_benchmarks([LINK <libs>...])
# Every bench/<name>_benchmark.cc becomes the program tsq_bench_<name>, linked
# with every project library, the test helpers under testing/ and <libs>.
# Benchmarks are built with the tests but only run by hand.
function(tsq_benchmarks)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  get_property(all_libs GLOBAL PROPERTY TSQ_ALL_LIBRARIES)
  tsq_optional_libs(extra tsq_testing ${ARG_LINK})
  list(APPEND all_libs ${extra})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_benchmark.cc)
  foreach(bench IN LISTS benches)
    get_filename_component(name ${bench} NAME_WE)
    string(REGEX REPLACE "_benchmark$" "" name ${name})
    add_executable(tsq_bench_${name} ${bench})
    target_link_libraries(tsq_bench_${name} PRIVATE ${all_libs}
                          benchmark::benchmark benchmark::benchmark_main)
  endforeach()
endfunction()
