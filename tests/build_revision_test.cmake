# The revision header names the commit a build was made from, says whether
# that commit is tagged, and falls back to "unknown" outside a git checkout.
set(work "${WORK_DIR}/build-revision-test")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/repo" "${work}/plain")

function(run_git)
  execute_process(COMMAND git -C "${work}/repo" ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "git ${ARGN} failed: ${err}")
  endif()
endfunction()

function(expect_header source sha tagged)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${work}/out.h -P ${SCRIPT}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the revision script failed for ${source}")
  endif()
  file(READ "${work}/out.h" header)
  foreach(expected "APP_BUILD_SHA = \"${sha}\";" "APP_BUILD_TAGGED = ${tagged};")
    string(FIND "${header}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "expected '${expected}' for ${source}, the header reads:\n${header}")
    endif()
  endforeach()
endfunction()

run_git(init -q)
file(WRITE "${work}/repo/a.txt" "one\n")
run_git(add a.txt)
run_git(-c user.name=t -c user.email=t@example.invalid commit -q -m one)
execute_process(COMMAND git -C "${work}/repo" rev-parse --short=7 HEAD OUTPUT_VARIABLE sha
  OUTPUT_STRIP_TRAILING_WHITESPACE)

expect_header("${work}/repo" "${sha}" false)
run_git(-c user.name=t -c user.email=t@example.invalid tag -a v1 -m v1)
expect_header("${work}/repo" "${sha}" true)
expect_header("${work}/plain" "unknown" false)
file(REMOVE_RECURSE "${work}")
