# Helpers that give every library, executable and test the same settings.

function(tavik_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wimplicit-fallthrough)
  if(TAVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Test code is compiled with light optimisation and no debug information:
# at the build's own -O2 -g a test file took about twice as long, and the
# libraries the tests exercise keep the build's flags.
set(TAVIK_TEST_COMPILE_OPTIONS -O1 -g0)

# Gives a test binary the test compile options.
function(tavik_test_settings target)
  target_compile_options(${target} PRIVATE ${TAVIK_TEST_COMPILE_OPTIONS})
endfunction()

# tavik_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in include/ beside the sources.
function(tavik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavik_warnings(${name})
endfunction()

# tavik_test(<name> SOURCES ... DEPS ... [FIXTURES <fixture>])
# One GoogleTest binary; every TEST becomes a CTest test, run after the
# CTest fixture named by FIXTURES when there is one.
function(tavik_test name)
  cmake_parse_arguments(ARG "" "FIXTURES" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tavik_warnings(${name})
  tavik_test_settings(${name})
  if(ARG_FIXTURES)
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED ${ARG_FIXTURES})
  else()
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
