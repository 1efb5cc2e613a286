# Installs the build into a fresh folder and checks what a desktop needs:
# the program with the built-in model's worker beside it (where the program
# looks for it), a desktop entry that desktop-file-validate accepts, and the
# icon the entry names in the hicolor theme.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -P install_test.cmake
#
# The test installs the default component by its name, so its note in the
# build goes to install_place_Unspecified.txt and the note of the user's own
# install (install_place.txt, which the uninstall target reads) stays as it
# is.
#
# The prefix lies in a folder of its own under /tmp, not in the build: the
# uninstall reads the install's records only where no one but their owner
# and root may change them, folder by folder up to the root, which a
# checkout's own folders need not be.
execute_process(COMMAND mktemp -d /tmp/tavik-install-test.XXXXXX OUTPUT_VARIABLE WORK_DIR
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0 OR NOT IS_DIRECTORY "${WORK_DIR}")
  message(FATAL_ERROR "no work folder: ${WORK_DIR}")
endif()
# The install fetches the speaker and embedding models it does not find in
# the build: here from a host that cannot be reached (nothing listens on
# port 1), as offline, so no model is ever fetched from the network.
set(table ${WORK_DIR}/unreachable-models.tsv)
string(REPEAT "0" 64 digest)
file(WRITE ${table}
  "voiceprints\tmodel.onnx\thttps://127.0.0.1:1/v/model.onnx\t100\t${digest}\tMIT\n"
  "voiceprints\tsegmentation-3.0.onnx\thttps://127.0.0.1:1/v/segmentation-3.0.onnx\t100\t${digest}\tMIT\n"
  "embeddings\tmodel.onnx\thttps://127.0.0.1:1/e/model.onnx\t100\t${digest}\tMIT\n"
  "embeddings\ttokenizer.json\thttps://127.0.0.1:1/e/tokenizer.json\t100\t${digest}\tMIT\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TAVIK_MODEL_TABLE=${table}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --component Unspecified --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE installed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}: ${said}")
endif()
# Offline, the install goes on, and one line says what it did not fetch.
string(REGEX MATCHALL "not installed" lines "${said}")
list(LENGTH lines count)
if(NOT count EQUAL 1 OR NOT said MATCHES "offline \\(cannot reach 127\\.0\\.0\\.1:1 [^\n]*\\), so models/voiceprints and models/embeddings were not installed;"
   OR EXISTS ${WORK_DIR}/prefix/bin/models)
  message(FATAL_ERROR "the offline install did not say in one line what it did not fetch, or left a models folder:\n${said}")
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
# Both programs start on the system's loader and find the runtime folder
# installed with them by a run path relative to themselves (so the prefix
# can move, and the build's folder in the user's cache is not needed); they
# are installed stripped; every engine library the worker loads comes from
# the installed folder, and the C library from the system.
set(runtime_lib ${WORK_DIR}/prefix/lib/tavik/runtime/lib)
foreach(program tavik tavik-llm)
  set(installed ${WORK_DIR}/prefix/bin/${program})
  execute_process(COMMAND patchelf --print-interpreter ${installed} OUTPUT_VARIABLE interp OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND patchelf --print-rpath ${installed} OUTPUT_VARIABLE rpath OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT interp STREQUAL "/lib64/ld-linux-x86-64.so.2" OR NOT rpath STREQUAL "$ORIGIN/../lib/tavik/runtime/lib")
    message(FATAL_ERROR "installed ${program} starts on ${interp} with search path ${rpath}")
  endif()
  execute_process(COMMAND readelf -S --wide ${installed} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.symtab|\\.debug_")
    message(FATAL_ERROR "installed ${program} is not stripped")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs ${WORK_DIR}/prefix/bin/tavik-llm --probe
                RESULT_VARIABLE probed OUTPUT_QUIET ERROR_VARIABLE loads)
string(REGEX MATCHALL "calling init: [^\n]*" inits "${loads}")
set(engines ${inits})
list(FILTER engines INCLUDE REGEX "lib(ggml|llama)[.-]")
set(c_library ${inits})
list(FILTER c_library INCLUDE REGEX "/lib(c|stdc\\+\\+)\\.so")
if(NOT probed EQUAL 0 OR engines STREQUAL "" OR c_library STREQUAL "")
  message(FATAL_ERROR "the installed tavik-llm --probe failed (${probed}) or loaded none of its libraries")
endif()
# The loader names them by the program's run path, as it stands.
set(runtime_by_run_path ${WORK_DIR}/prefix/bin/../lib/tavik/runtime/lib)
foreach(init IN LISTS engines)
  if(NOT init MATCHES "^calling init: (${runtime_lib}|${runtime_by_run_path})/")
    message(FATAL_ERROR "the installed tavik-llm loaded an engine from outside its runtime folder: ${init}")
  endif()
endforeach()
foreach(init IN LISTS c_library)
  if(NOT init MATCHES "^calling init: /lib/x86_64-linux-gnu/|^calling init: /usr/lib/x86_64-linux-gnu/")
    message(FATAL_ERROR "the installed tavik-llm loaded a C library other than the system's: ${init}")
  endif()
endforeach()
# The installed manifest names what is installed: not the page's build tools.
file(READ ${WORK_DIR}/prefix/lib/tavik/runtime/manifest.tsv listed)
if(listed MATCHES "\tbuild\t" OR NOT listed MATCHES "\nggml\t" OR EXISTS ${WORK_DIR}/prefix/lib/tavik/runtime/share/doc/npm)
  message(FATAL_ERROR "the installed manifest lists build tools or misses the engines:\n${listed}")
endif()
# ...and its total is the size of what is installed (within the MB it is
# rounded to), not of the folder in the cache with the page's Node.js.
execute_process(COMMAND du -sb "${WORK_DIR}/prefix/lib/tavik/runtime" OUTPUT_VARIABLE du_said)
string(REGEX MATCH "^[0-9]+" installed_bytes "${du_said}")
math(EXPR installed_mb "${installed_bytes} / 1000000")
if(NOT listed MATCHES "\ntotal\t([0-9]+) MB")
  message(FATAL_ERROR "the installed manifest has no total:\n${listed}")
endif()
math(EXPR off_by "${CMAKE_MATCH_1} - ${installed_mb}")
if(off_by GREATER 1 OR off_by LESS -1)
  message(FATAL_ERROR "the installed manifest's total is not the ${installed_mb} MB installed:\n${listed}")
endif()

# A second install into the same prefix leaves nothing of the first behind
# where ggml looks for its back ends.
set(stale ${runtime_lib}/ggml/libggml-cpu-from-an-older-install.so)
file(WRITE ${stale} "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TAVIK_MODEL_TABLE=${table}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --component Unspecified --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE installed OUTPUT_QUIET ERROR_QUIET)
if(NOT installed EQUAL 0 OR EXISTS ${stale} OR NOT EXISTS ${runtime_lib}/ggml)
  message(FATAL_ERROR "a second install (${installed}) left a stale back end or no back ends")
endif()

# Removing the install takes everything it put there, the runtime copy
# with it, and the folders it made (the prefix itself here).
execute_process(COMMAND ${CMAKE_COMMAND} -DPREFIX=${WORK_DIR}/prefix
                        -P ${SOURCE_DIR}/cmake/uninstall.cmake
                RESULT_VARIABLE removed OUTPUT_QUIET)
if(NOT removed EQUAL 0 OR EXISTS "${WORK_DIR}/prefix")
  file(GLOB_RECURSE left LIST_DIRECTORIES true "${WORK_DIR}/prefix/*")
  message(FATAL_ERROR "the uninstall (${removed}) left: ${left}")
endif()

# An install whose files are not all built copies nothing: the check stops
# it, and it is the first thing the install does. It names the missing file
# whole whatever its length (CMake wraps an error's text at about 80
# columns, at a place that moves with the path's length), so the message is
# read with its whitespace made single spaces, for names of many lengths.
foreach(padding RANGE 0 80 4)
  string(REPEAT "x" ${padding} pad)
  set(missing "${WORK_DIR}/no-such-program${pad}")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DREQUIRED=${BUILD_DIR}/app/shell/tavik;${missing}"
                          "-DBUILD_DIR=${BUILD_DIR}" -P "${SOURCE_DIR}/cmake/install_check.cmake"
                  RESULT_VARIABLE checked ERROR_VARIABLE said)
  string(REGEX REPLACE "[ \t\r\n]+" " " said_flat "${said}")
  string(REGEX REPLACE "[ \t\r\n]+" " " missing_flat "${missing}")
  string(FIND "${said_flat}" "not built: ${missing_flat} " named_at)
  if(checked EQUAL 0 OR named_at EQUAL -1)
    message(FATAL_ERROR "the install check let a missing program through or did not name it: ${said}")
  endif()
endforeach()
file(READ ${BUILD_DIR}/cmake_install.cmake script)
string(FIND "${script}" "install_check.cmake" check_at)
string(FIND "${script}" "file(INSTALL" first_copy_at)
if(check_at LESS 0 OR (first_copy_at GREATER_EQUAL 0 AND first_copy_at LESS check_at))
  message(FATAL_ERROR "the install copies files before it checks that they are built")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
