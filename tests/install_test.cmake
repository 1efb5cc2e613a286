# Installs the build into a fresh folder and checks what a desktop needs:
# the program with the built-in model's worker beside it (where the program
# looks for it), a desktop entry that desktop-file-validate accepts, and the
# icon the entry names in the hicolor theme.
# Usage: cmake -DBUILD_DIR=... -DWORK_DIR=... -P install_test.cmake
file(REMOVE_RECURSE ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
set(entry ${WORK_DIR}/prefix/share/applications/tavik.desktop)
foreach(path bin/tavik bin/tavik-llm share/applications/tavik.desktop share/icons/hicolor/512x512/apps/tavik.png)
  if(NOT EXISTS ${WORK_DIR}/prefix/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND desktop-file-validate ${entry} RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT valid EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${said}")
endif()
file(STRINGS ${entry} exec REGEX "^Exec=")
file(STRINGS ${entry} icon REGEX "^Icon=")
if(NOT exec STREQUAL "Exec=tavik" OR NOT icon STREQUAL "Icon=tavik")
  message(FATAL_ERROR "the entry must start tavik with its icon: ${exec} ${icon}")
endif()
# The installed worker runs from there: its probe prints the devices.
execute_process(COMMAND ${WORK_DIR}/prefix/bin/tavik-llm --probe RESULT_VARIABLE probed OUTPUT_VARIABLE probe ERROR_QUIET)
if(NOT probed EQUAL 0 OR NOT probe MATCHES "^\\{\"devices\":\\[.*\"ram_bytes\":[0-9]+\\}")
  message(FATAL_ERROR "the installed tavik-llm --probe failed (${probed}): ${probe}")
endif()
# Both programs start on the runtime folder installed with them, not on the
# build's folder in the user's cache: their loader and search path name the
# prefix, and every library the worker initialises comes from there.
set(runtime_lib ${WORK_DIR}/prefix/lib/tavik/runtime/lib)
foreach(program tavik tavik-llm)
  execute_process(COMMAND patchelf --print-interpreter ${WORK_DIR}/prefix/bin/${program} OUTPUT_VARIABLE interp
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND patchelf --print-rpath ${WORK_DIR}/prefix/bin/${program} OUTPUT_VARIABLE rpath
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT interp STREQUAL "${runtime_lib}/ld-linux-x86-64.so.2" OR NOT rpath STREQUAL "${runtime_lib}")
    message(FATAL_ERROR "installed ${program} starts on ${interp} with search path ${rpath}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs ${WORK_DIR}/prefix/bin/tavik-llm --probe
                RESULT_VARIABLE probed OUTPUT_QUIET ERROR_VARIABLE loads)
string(REGEX MATCHALL "calling init: [^\n]*" inits "${loads}")
list(FILTER inits INCLUDE REGEX "lib(c|stdc\\+\\+|ggml|llama)[.-]")
if(NOT probed EQUAL 0 OR inits STREQUAL "")
  message(FATAL_ERROR "the installed tavik-llm --probe failed (${probed}) or loaded none of its libraries")
endif()
foreach(init IN LISTS inits)
  if(NOT init MATCHES "^calling init: ${runtime_lib}/")
    message(FATAL_ERROR "the installed tavik-llm loaded a library from outside its runtime folder: ${init}")
  endif()
endforeach()
