# The steps a build runs as scripts print nothing into the user's terminal
# (a policy warning of one of them once dumped the whole stylesheet there),
# and the stylesheet step still embeds every byte of the page's tokens.
cmake_policy(VERSION 3.25)
set(work "${WORK_DIR}/build-steps-quiet-test")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

function(expect_silent what)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${what} failed: ${err}")
  endif()
  if(NOT "${out}${err}" STREQUAL "")
    string(LENGTH "${out}${err}" length)
    string(SUBSTRING "${out}${err}" 0 400 head)
    message(FATAL_ERROR "${what} printed ${length} bytes, beginning:\n${head}")
  endif()
endfunction()

set(tokens "${SOURCE_DIR}/frontend/src/styles/tokens.css")
expect_silent("the stylesheet step" -DINPUT=${tokens} -DOUTPUT=${work}/stylesheet.cpp
  -P ${SOURCE_DIR}/app/commands/embed_stylesheet.cmake)
expect_silent("the revision step" -DSOURCE_DIR=${SOURCE_DIR} -DOUTPUT=${work}/revision.h
  -P ${SOURCE_DIR}/cmake/BuildRevision.cmake)

# Every byte of the tokens, as an escaped character of the array.
file(SIZE "${tokens}" size)
file(READ "${work}/stylesheet.cpp" generated)
string(REGEX MATCHALL "'\\\\x[0-9a-f][0-9a-f]'" escaped "${generated}")
list(LENGTH escaped count)
if(NOT count EQUAL size)
  message(FATAL_ERROR "the stylesheet step embedded ${count} bytes of ${size}")
endif()
file(REMOVE_RECURSE "${work}")
