# The uninstall of an install made the way Tavik's is (the build in
# tests/fixtures/install_layout, configured for the prefix /usr, so that the
# runtime copy lies in lib/<multiarch>/tavik): it removes every file the
# install put there and the folders the install made, keeps the folders
# that were there before, and names a file it cannot remove, keeping the
# manifest so that it can run again.
# Its work lies in a folder of its own under /tmp, which another user can
# reach, and goes when it ends: its programs stay out of the build tree,
# whose every program another test checks.
# Usage: cmake -DSOURCE_DIR=... -DC_COMPILER=... -DMAKE_PROGRAM=... -P uninstall_test.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND mktemp -d /tmp/tavik-uninstall-test.XXXXXX OUTPUT_VARIABLE work
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0 OR NOT IS_DIRECTORY "${work}")
  message(FATAL_ERROR "no work folder: ${work}")
endif()
file(CHMOD "${work}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
set(build "${work}/build")
set(manifest "${build}/install_manifest.txt")
set(record "${build}/install_folders.txt")

function(fail text)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "${text}")
endfunction()

function(must)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT failed EQUAL 0)
    fail("${ARGN} failed (${failed}):\n${out}")
  endif()
endfunction()

# Runs the uninstall on MANIFEST_FILE (as the user PREFIX_COMMAND makes it
# run as, if any); sets <out>_code and <out>_said, whitespace made single
# spaces so that a path reads whole however CMake wraps the text.
function(uninstall out manifest_file script)
  execute_process(COMMAND ${ARGN} "${CMAKE_COMMAND}" "-DMANIFEST=${manifest_file}" -P "${script}"
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE code OUTPUT_VARIABLE said ERROR_VARIABLE said)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${said}")
  set(${out}_code "${code}" PARENT_SCOPE)
  set(${out}_said "${said}" PARENT_SCOPE)
endfunction()

# Everything under ROOT, relative to it and sorted, in <out>.
function(tree out root)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

function(expect_tree root expected what)
  tree(found "${root}")
  list(SORT expected)
  if(NOT found STREQUAL expected)
    fail("${what}: under ${root} are\n  ${found}\nnot\n  ${expected}")
  endif()
endfunction()

function(expect_said out text what)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(FIND "${${out}_said}" "${text}" at)
  if(at EQUAL -1)
    fail("${what}: the uninstall (${${out}_code}) did not say \"${text}\":\n${${out}_said}")
  endif()
endfunction()

function(install_into prefix)
  must("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")
endfunction()

# A runtime folder with what the copy and the install handle: libraries, a
# link, a back-end folder, licences, what only the build uses, its key and
# the list of its files.
set(folder "${work}/runtime folder")
set(files "")
foreach(name_and_text IN ITEMS "lib/libengine.so.1=engine" "lib/ggml/libggml-cpu-test.so=back end"
                               "lib/pkgconfig/engine.pc=Name: engine" "include/engine.h=the engine's header"
                               "share/doc/engine/copyright=licence")
  string(REPLACE "=" ";" pair "${name_and_text}")
  list(GET pair 0 name)
  list(GET pair 1 text)
  file(WRITE "${folder}/${name}" "${text}\n")
  file(SHA256 "${folder}/${name}" digest)
  string(APPEND files "file\t${digest}\t${name}\n")
endforeach()
file(CREATE_LINK libengine.so.1 "${folder}/lib/libengine.so" SYMBOLIC)
string(APPEND files "link\tlibengine.so.1\tlib/libengine.so\n")
file(WRITE "${folder}/manifest.tsv" "component\tversion\tfrom\tuse\tdigest\nengine\t1\ttest\tprogram\tsha256:0\n")
file(SHA256 "${folder}/manifest.tsv" digest)
string(APPEND files "file\t${digest}\tmanifest.tsv\n")
file(WRITE "${folder}/files.tsv" "${files}")
file(WRITE "${folder}/key" "0123456789abcdef\n")
file(WRITE "${folder}/.complete" "")
must("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/fixtures/install_layout" -B "${build}" -G Ninja
     "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}" -DCMAKE_INSTALL_PREFIX=/usr
     "-DTAVIK_SOURCE_DIR=${SOURCE_DIR}" "-DTAVIK_RUNTIME_DIR=${folder}")
must("${CMAKE_COMMAND}" --build "${build}")
file(STRINGS "${build}/CMakeCache.txt" libdir REGEX "^CMAKE_INSTALL_LIBDIR:")
string(REGEX REPLACE "^[^=]*=" "" libdir "${libdir}")
if(NOT libdir MATCHES "^lib/[^/]+-linux-gnu[^/]*$")
  fail("the prefix /usr gives the library folder ${libdir}, not lib/<multiarch>: the case is not covered")
endif()

# A prefix the install makes (its parent too), installed twice as an update
# does: the uninstall leaves nothing of it, the runtime copy in
# lib/<multiarch>/tavik with it.
set(fresh "${work}/fresh")
file(MAKE_DIRECTORY "${fresh}")
install_into("${fresh}/opt/tavik")
install_into("${fresh}/opt/tavik")
set(installed_runtime "${fresh}/opt/tavik/${libdir}/tavik/runtime")
if(NOT EXISTS "${installed_runtime}/lib/ggml/libggml-cpu-test.so" OR NOT EXISTS "${installed_runtime}/manifest.tsv")
  fail("the runtime copy is not in ${installed_runtime}")
endif()
execute_process(COMMAND patchelf --print-rpath "${fresh}/opt/tavik/bin/tavik-llm" OUTPUT_VARIABLE rpath
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rpath STREQUAL "$ORIGIN/../${libdir}/tavik/runtime/lib")
  fail("the installed tavik-llm looks for its runtime copy in ${rpath}")
endif()
uninstall(fresh "${manifest}" "${SOURCE_DIR}/cmake/uninstall.cmake")
if(NOT fresh_code EQUAL 0 OR EXISTS "${manifest}" OR EXISTS "${record}")
  fail("the uninstall of a whole install failed (${fresh_code}) or kept its record: ${fresh_said}")
endif()
expect_said(fresh "the installed Tavik is removed" "a whole install")
expect_tree("${fresh}" "" "the uninstall left folders the install made")

# A prefix in use: the folders that were there before stay (share, though
# empty now), and so does what is not Tavik's.
set(lived_in "${work}/lived-in")
file(WRITE "${lived_in}/bin/their-tool" "")
file(MAKE_DIRECTORY "${lived_in}/share")
install_into("${lived_in}")
uninstall(lived_in "${manifest}" "${SOURCE_DIR}/cmake/uninstall.cmake")
if(NOT lived_in_code EQUAL 0)
  fail("the uninstall from a prefix in use failed (${lived_in_code}): ${lived_in_said}")
endif()
expect_tree("${lived_in}" "bin;bin/their-tool;share" "the uninstall from a prefix in use")

# After installs into two prefixes, the uninstall removes the last one (the
# one its manifest names) and neither touches nor names the first.
set(first "${work}/first")
set(second "${work}/second")
install_into("${first}")
tree(first_before "${first}")
install_into("${second}")
uninstall(two "${manifest}" "${SOURCE_DIR}/cmake/uninstall.cmake")
if(NOT two_code EQUAL 0 OR EXISTS "${second}")
  fail("the uninstall of the second prefix failed (${two_code}) or left it: ${two_said}")
endif()
expect_tree("${first}" "${first_before}" "the uninstall of another prefix")
string(FIND "${two_said}" "${first}/" named_first)
if(NOT named_first EQUAL -1)
  fail("the uninstall of the second prefix spoke of the first: ${two_said}")
endif()

# A file it cannot remove (a folder with a file in it stands where the
# worker was; root cannot unlink that either) is named, the rest is
# removed, the manifest stays, and a second run after the way is cleared
# finishes the job.
set(blocked "${work}/blocked")
install_into("${blocked}")
file(REMOVE "${blocked}/bin/tavik-llm")
file(WRITE "${blocked}/bin/tavik-llm/in-the-way" "")
uninstall(blocked "${manifest}" "${SOURCE_DIR}/cmake/uninstall.cmake")
if(blocked_code EQUAL 0 OR NOT EXISTS "${manifest}" OR NOT EXISTS "${record}")
  fail("an uninstall that could not remove a file succeeded (${blocked_code}) or dropped its record: ${blocked_said}")
endif()
expect_said(blocked "${blocked}/bin/tavik-llm" "the file it could not remove")
expect_tree("${blocked}" "bin;bin/tavik-llm;bin/tavik-llm/in-the-way" "an uninstall that could not remove a file")
file(REMOVE_RECURSE "${blocked}/bin/tavik-llm")
uninstall(blocked "${manifest}" "${SOURCE_DIR}/cmake/uninstall.cmake")
if(NOT blocked_code EQUAL 0 OR EXISTS "${blocked}" OR EXISTS "${manifest}")
  fail("the second uninstall failed (${blocked_code}) or left the prefix: ${blocked_said}")
endif()

# Run by a user who may not remove what root installed: nothing is removed
# and nothing is said to be, the manifest stays, and the uninstall with
# root's rights then removes it all. (Only root can run a command as
# another user; the manifest and the script are copied where that user may
# read them.)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(setpriv setpriv)
if(uid STREQUAL "0" AND setpriv)
  set(shared "${work}/shared")
  install_into("${shared}/opt/tavik")
  file(COPY "${manifest}" "${record}" "${SOURCE_DIR}/cmake/uninstall.cmake" DESTINATION "${shared}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  tree(before "${shared}/opt")
  function(expect_refused_to_other what)
    uninstall(other "${shared}/install_manifest.txt" "${shared}/uninstall.cmake"
              "${setpriv}" --reuid=65534 --regid=65534 --clear-groups --)
    if(other_code EQUAL 0 OR NOT EXISTS "${shared}/install_manifest.txt")
      fail("an uninstall ${what} succeeded (${other_code}) or dropped the manifest: ${other_said}")
    endif()
    expect_said(other "${shared}/opt/tavik/bin/tavik" "an uninstall ${what}")
    expect_tree("${shared}/opt" "${before}" "an uninstall ${what}")
  endfunction()
  expect_refused_to_other("without the install's rights")
  # ...nor when the install's folders hide their files from that user.
  file(CHMOD "${shared}/opt/tavik" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  expect_refused_to_other("that cannot see the files")
  uninstall(root "${shared}/install_manifest.txt" "${shared}/uninstall.cmake")
  if(NOT root_code EQUAL 0 OR EXISTS "${shared}/opt")
    fail("the uninstall with root's rights failed (${root_code}) or left the prefix: ${root_said}")
  endif()
else()
  message(STATUS "not root: the uninstall by another user is not tried")
endif()

# Without a manifest there is nothing to remove, and it says so.
uninstall(none "${work}/no-install/install_manifest.txt" "${SOURCE_DIR}/cmake/uninstall.cmake")
if(none_code EQUAL 0)
  fail("an uninstall without a manifest succeeded: ${none_said}")
endif()
expect_said(none "nothing to remove" "an uninstall without a manifest")

file(REMOVE_RECURSE "${work}")
