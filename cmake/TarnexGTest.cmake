# GoogleTest from Debian: the prebuilt libgtest-dev/libgmock-dev natively, and
# for a cross build the sources of the googletest package, compiled here with
# the cross compiler. Either way the targets are GTest::gtest_main and GTest::gmock.

include(GoogleTest)

option(TARNEX_GTEST_FROM_SOURCE "Build GoogleTest from its sources" ${CMAKE_CROSSCOMPILING})
set(TARNEX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")

if(TARNEX_GTEST_FROM_SOURCE)
  if(NOT EXISTS "${TARNEX_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${TARNEX_GTEST_SOURCE_DIR} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${TARNEX_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest is the harness, not what is tested: unoptimised, its one large
  # source, which the build starts last and every test program waits for,
  # compiles in a third of the time.
  target_compile_options(gtest PRIVATE -O0)
  target_compile_options(gmock PRIVATE -O0)
  # googletest names its targets GTest::... itself since 1.11; older ones did not.
  foreach(lib IN ITEMS gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED CONFIG)
endif()

# tarnex_test(NAME LABEL SOURCES ... INCLUDE dir... LINK lib...)
# A GoogleTest program whose tests CTest runs one process each, named and
# labelled LABEL/Suite.Test. Discovery happens when ctest runs (PRE_TEST), so
# it goes through the cross emulator and never runs at build time.
function(tarnex_test name label)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;INCLUDE;LINK")
  list(TRANSFORM arg_INCLUDE PREPEND "${PROJECT_SOURCE_DIR}/")
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${arg_INCLUDE})
  target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gmock GTest::gtest_main)
  tarnex_warnings(${name})
  # GoogleTest's headers cost more to compile than most test files' own code:
  # they are parsed once per program instead of once per file.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <algorithm> <filesystem> <functional> <string> <vector>)
  # A cross build's tests run under qemu-user: many times slower, and unable
  # to execute the program once more.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    target_compile_definitions(${name} PRIVATE TARNEX_EMULATED=1)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${label}/"
    DISCOVERY_MODE PRE_TEST
    # Parameter values print as raw bytes, pointers included, which would make
    # names that change from run to run; the instantiation names stay.
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT ${TARNEX_DISCOVERY_TIMEOUT}
    PROPERTIES LABELS ${label} TIMEOUT ${TARNEX_TEST_TIMEOUT})
endfunction()
