# Helpers that give every library, executable and test the same settings.

function(tavik_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wimplicit-fallthrough)
  if(TAVIK_UNITY_BUILD)
    # In a unity batch every source after the first counts as a header, so
    # GCC would report each class of a source file that holds a type of that
    # file's anonymous namespace, as it does for a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(TAVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Test code is compiled for debugging-level optimisation and no debug
# information: in a test file most of the compile is code generation for the
# test framework's expansions, which -Og does in four fifths of the time -O1
# takes and half of what the build's own -O2 -g takes. The libraries the tests
# exercise keep the build's flags.
set(TAVIK_TEST_COMPILE_OPTIONS -Og -g0)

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
