# The uninstall of an install made the way Tavik's is (the build in
# tests/fixtures/install_layout, configured for the prefix /usr, so that the
# runtime copy lies in lib/<multiarch>/tavik): it removes every file the
# install put there and the folders the install made, as the records in the
# install list them, keeps the folders that were there before, names a file
# it cannot remove (keeping the records so that it can run again), refuses
# every line of the records that names a path outside the prefix, and reads
# no record that another user could have written.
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
set(script "${SOURCE_DIR}/cmake/uninstall.cmake")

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

# Runs the uninstall SCRIPT with WHICH (-DPREFIX=... or -DBUILD_DIR=...), as
# the user the command in ARGN makes it run as, if any; sets <out>_code and
# <out>_said, whitespace made single spaces so that a path reads whole
# however CMake wraps the text.
function(uninstall out which script)
  execute_process(COMMAND ${ARGN} "${CMAKE_COMMAND}" "${which}" -P "${script}"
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

function(expect_not_said out text what)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(FIND "${${out}_said}" "${text}" at)
  if(NOT at EQUAL -1)
    fail("${what}: the uninstall (${${out}_code}) said \"${text}\":\n${${out}_said}")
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

# The records of the install in PREFIX (set in <out>_manifest and
# <out>_record).
function(records out prefix)
  set(${out}_manifest "${prefix}/${libdir}/tavik/install_manifest.txt" PARENT_SCOPE)
  set(${out}_record "${prefix}/${libdir}/tavik/install_folders.txt" PARENT_SCOPE)
endfunction()

# A prefix the install makes (its parent too), installed twice as an update
# does: the uninstall target's way (the build's note of its last install)
# leaves nothing of it, the runtime copy in lib/<multiarch>/tavik with it.
set(fresh "${work}/fresh")
file(MAKE_DIRECTORY "${fresh}")
install_into("${fresh}/opt/tavik")
install_into("${fresh}/opt/tavik")
set(installed_runtime "${fresh}/opt/tavik/${libdir}/tavik/runtime")
if(NOT EXISTS "${installed_runtime}/lib/ggml/libggml-cpu-test.so" OR NOT EXISTS "${installed_runtime}/manifest.tsv")
  fail("the runtime copy is not in ${installed_runtime}")
endif()
records(fresh "${fresh}/opt/tavik")
file(STRINGS "${fresh_manifest}" listed)
if(NOT "${fresh}/opt/tavik/bin/tavik-llm" IN_LIST listed OR NOT EXISTS "${fresh_record}")
  fail("the install keeps no records of its own in ${fresh}/opt/tavik/${libdir}/tavik: ${listed}")
endif()
execute_process(COMMAND patchelf --print-rpath "${fresh}/opt/tavik/bin/tavik-llm" OUTPUT_VARIABLE rpath
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rpath STREQUAL "$ORIGIN/../${libdir}/tavik/runtime/lib")
  fail("the installed tavik-llm looks for its runtime copy in ${rpath}")
endif()
uninstall(fresh "-DBUILD_DIR=${build}" "${script}")
if(NOT fresh_code EQUAL 0 OR EXISTS "${build}/install_place.txt")
  fail("the uninstall of a whole install failed (${fresh_code}) or kept the build's note of it: ${fresh_said}")
endif()
expect_said(fresh "the installed Tavik is removed" "a whole install")
expect_tree("${fresh}" "" "the uninstall left folders the install made")

# A prefix in use: the folders that were there before stay (share, though
# empty now), and so does what is not Tavik's.
set(lived_in "${work}/lived-in")
file(WRITE "${lived_in}/bin/their-tool" "")
file(MAKE_DIRECTORY "${lived_in}/share")
install_into("${lived_in}")
uninstall(lived_in "-DPREFIX=${lived_in}" "${script}")
if(NOT lived_in_code EQUAL 0)
  fail("the uninstall from a prefix in use failed (${lived_in_code}): ${lived_in_said}")
endif()
expect_tree("${lived_in}" "bin;bin/their-tool;share" "the uninstall from a prefix in use")

# Named as earlier Taviks named it, by CMake's list in the build: the
# install the build's note points at is removed, by its own records.
set(by_manifest "${work}/by-manifest")
install_into("${by_manifest}")
uninstall(by_manifest "-DMANIFEST=${build}/install_manifest.txt" "${script}")
if(NOT by_manifest_code EQUAL 0 OR EXISTS "${by_manifest}")
  fail("the uninstall named by the build's manifest failed (${by_manifest_code}) or left the prefix: ${by_manifest_said}")
endif()

# After installs into two prefixes, the uninstall target removes the last
# one and neither touches nor names the first, which its own uninstall then
# removes.
set(first "${work}/first")
set(second "${work}/second")
install_into("${first}")
tree(first_before "${first}")
install_into("${second}")
uninstall(two "-DBUILD_DIR=${build}" "${script}")
if(NOT two_code EQUAL 0 OR EXISTS "${second}")
  fail("the uninstall of the second prefix failed (${two_code}) or left it: ${two_said}")
endif()
expect_tree("${first}" "${first_before}" "the uninstall of another prefix")
string(FIND "${two_said}" "${first}/" named_first)
if(NOT named_first EQUAL -1)
  fail("the uninstall of the second prefix spoke of the first: ${two_said}")
endif()
uninstall(first "-DPREFIX=${first}" "${script}")
if(NOT first_code EQUAL 0 OR EXISTS "${first}")
  fail("the uninstall of the first prefix failed (${first_code}) or left it: ${first_said}")
endif()

# Records that name what is not the install's (edited, or written by a
# fault): a file and a folder outside the prefix, in the manifest, in the
# folders' record and in the build's own install_manifest.txt, which the
# user may change. Nothing outside the prefix is touched, every such line
# is named, the install itself is removed and its records stay.
set(edited "${work}/edited")
set(outside "${work}/outside")
file(WRITE "${outside}/keep-me" "not Tavik's\n")
file(MAKE_DIRECTORY "${outside}/empty-folder" "${edited}")
install_into("${edited}/tavik")
records(edited "${edited}/tavik")
foreach(list IN ITEMS "${edited_manifest}" "${build}/install_manifest.txt")
  file(APPEND "${list}" "${outside}/keep-me\n${edited}/tavik/../../outside/keep-me\n")
endforeach()
file(APPEND "${edited_record}" "made ${outside}/empty-folder\nowned ${outside}\n")
uninstall(edited "-DBUILD_DIR=${build}" "${script}")
if(edited_code EQUAL 0 OR NOT EXISTS "${edited_manifest}" OR NOT EXISTS "${edited_record}")
  fail("an uninstall of edited records succeeded (${edited_code}) or dropped them: ${edited_said}")
endif()
expect_tree("${outside}" "empty-folder;keep-me" "an uninstall of edited records touched what is outside the prefix")
expect_said(edited "refused 4 line(s) of the install's records that name a path outside its prefix ${edited}/tavik"
            "the refused lines")
foreach(line IN ITEMS "${edited_manifest}: ${outside}/keep-me" "${edited_manifest}: ${edited}/tavik/../../outside/keep-me"
                      "${edited_record}: made ${outside}/empty-folder" "${edited_record}: owned ${outside}")
  expect_said(edited "${line}" "a refused line")
endforeach()
if(EXISTS "${edited}/tavik/bin/tavik")
  fail("the uninstall of edited records left the install itself: ${edited_said}")
endif()

# Records reached through a link into a folder others may write (not
# sticky): the prefix itself a link there, or the records' folder. They are
# judged where they really are, refused with the reason, and nothing is
# removed.
set(open "${work}/open to all")
file(MAKE_DIRECTORY "${open}/tavik")
file(CHMOD "${open}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
           WORLD_READ WORLD_WRITE WORLD_EXECUTE)
file(CREATE_LINK "${open}/tavik" "${work}/linked-prefix" SYMBOLIC)
install_into("${work}/linked-prefix")
set(linked_records "${work}/linked-records")
install_into("${linked_records}")
file(RENAME "${linked_records}/${libdir}/tavik" "${open}/records")
file(CREATE_LINK "${open}/records" "${linked_records}/${libdir}/tavik" SYMBOLIC)
foreach(linked IN ITEMS "${work}/linked-prefix" "${linked_records}")
  tree(linked_before "${open}")
  tree(linked_prefix_before "${linked}/")
  uninstall(linked "-DPREFIX=${linked}" "${script}")
  if(linked_code EQUAL 0)
    fail("an uninstall read records reached through a link into a folder others may write: ${linked_said}")
  endif()
  expect_said(linked "is not used, as ${open} may be written by others (mode 777), not by its owner alone"
              "records reached through a link into a folder others may write")
  expect_said(linked "make ${open} writable by its owner alone (chmod go-w \"${open}\"), then run it again"
              "the cure of a folder others may write")
  expect_tree("${open}" "${linked_before}" "an uninstall of records reached through a link")
  expect_tree("${linked}/" "${linked_prefix_before}" "an uninstall of records reached through a link")
endforeach()

# The prefix reached through a link to a link that lies in that folder and
# leads back out of it, by its full path and by a relative one: where the
# records really are, every folder is the test's own, but whoever may write
# the open folder can make the link lead to records of theirs. Once nobody
# else may write it, the same uninstall removes the install.
set(hop_real "${work}/hop-real")
file(MAKE_DIRECTORY "${hop_real}")
file(CREATE_LINK "${hop_real}" "${open}/hop" SYMBOLIC)
file(CREATE_LINK "${open}/hop" "${work}/hop-prefix" SYMBOLIC)
install_into("${work}/hop-prefix")
tree(hop_before "${hop_real}")
foreach(target IN ITEMS "${open}/hop" "open to all/hop")
  file(REMOVE "${work}/hop-prefix")
  file(CREATE_LINK "${target}" "${work}/hop-prefix" SYMBOLIC)
  uninstall(hop "-DPREFIX=${work}/hop-prefix" "${script}")
  if(hop_code EQUAL 0)
    fail("an uninstall read records reached through a link (${target}) that lies in a folder others may write: "
         "${hop_said}")
  endif()
  expect_said(hop "is not used, as ${open} may be written by others (mode 777), not by its owner alone"
              "records reached through a link (${target}) that lies in a folder others may write")
  expect_tree("${hop_real}" "${hop_before}" "an uninstall of records reached through a link in an open folder")
endforeach()
file(CHMOD "${open}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
uninstall(hop "-DPREFIX=${work}/hop-prefix" "${script}")
if(NOT hop_code EQUAL 0)
  fail("an uninstall through links that lie in folders of its own refused: ${hop_said}")
endif()
expect_tree("${hop_real}" "" "an uninstall through links that lie in folders of its own")
file(REMOVE_RECURSE "${open}" "${work}/linked-prefix" "${linked_records}" "${work}/hop-prefix" "${hop_real}")

# A file it cannot remove (a folder with a file in it stands where the
# worker was; root cannot unlink that either) is named, the rest is
# removed, the records stay, and a second run after the way is cleared
# finishes the job.
set(blocked "${work}/blocked")
install_into("${blocked}")
records(blocked "${blocked}")
file(REMOVE "${blocked}/bin/tavik-llm")
file(WRITE "${blocked}/bin/tavik-llm/in-the-way" "")
uninstall(blocked "-DPREFIX=${blocked}" "${script}")
if(blocked_code EQUAL 0 OR NOT EXISTS "${blocked_manifest}" OR NOT EXISTS "${blocked_record}")
  fail("an uninstall that could not remove a file succeeded (${blocked_code}) or dropped its records: ${blocked_said}")
endif()
expect_said(blocked "${blocked}/bin/tavik-llm" "the file it could not remove")
expect_tree("${blocked}" "bin;bin/tavik-llm;bin/tavik-llm/in-the-way;${libdir};${libdir}/tavik;${libdir}/tavik/install_folders.txt;${libdir}/tavik/install_manifest.txt;lib"
            "an uninstall that could not remove a file")
file(REMOVE_RECURSE "${blocked}/bin/tavik-llm")
uninstall(blocked "-DPREFIX=${blocked}" "${script}")
if(NOT blocked_code EQUAL 0 OR EXISTS "${blocked}")
  fail("the second uninstall failed (${blocked_code}) or left the prefix: ${blocked_said}")
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(setpriv setpriv)
if(uid STREQUAL "0" AND setpriv)
  # Records another user could have written are not read by root's
  # uninstall: records of another owner, and records in a folder a group of
  # several accounts may write. Nothing is removed.
  set(foreign "${work}/foreign")
  install_into("${foreign}")
  records(foreign "${foreign}")
  tree(foreign_before "${foreign}")
  execute_process(COMMAND chown 65534 "${foreign_manifest}")
  uninstall(foreign "-DPREFIX=${foreign}" "${script}")
  if(foreign_code EQUAL 0)
    fail("root's uninstall read records another user owns: ${foreign_said}")
  endif()
  expect_said(foreign "the install's record ${foreign_manifest} is not used, as it is owned by nobody"
              "records of another user")
  expect_tree("${foreign}" "${foreign_before}" "an uninstall of another user's records")
  # A group of several accounts (nogroup: nobody, _apt); root's own group, of root alone, is no reason.
  execute_process(COMMAND chown 0:65534 "${foreign_manifest}" "${foreign}/${libdir}")
  file(CHMOD "${foreign}/${libdir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  uninstall(writable "-DPREFIX=${foreign}" "${script}")
  if(writable_code EQUAL 0)
    fail("root's uninstall read records in a folder its group may write: ${writable_said}")
  endif()
  expect_said(writable "as ${foreign}/${libdir} may be written by its group nogroup (mode 775)"
              "records its group may change")
  expect_tree("${foreign}" "${foreign_before}" "an uninstall of records in a folder its group may write")
  execute_process(COMMAND chgrp 0 "${foreign_manifest}" "${foreign}/${libdir}")
  # An access list that lets another account write the records (the mode then shows the list's mask
  # as the group's bits, of root's own group): the records are not read.
  foreach(listed IN ITEMS "${foreign_manifest}" "${foreign}/${libdir}")
    execute_process(COMMAND /usr/bin/python3 "${SOURCE_DIR}/tests/fixtures/access_list.py" "${listed}" 65534
                    RESULT_VARIABLE acl_failed)
    if(acl_failed)
      fail("could not give ${listed} an access list")
    endif()
    uninstall(listed "-DPREFIX=${foreign}" "${script}")
    if(listed_code EQUAL 0)
      fail("root's uninstall read records another account may write by an access list: ${listed_said}")
    endif()
    set(named "${listed}")
    if(listed STREQUAL foreign_manifest)
      set(named "it")
    endif()
    expect_said(listed "as ${named} has an access list (ACL) that lets others than its owner write it"
                "records an access list lets another account change")
    # Root made the install and runs the uninstall: the cure is the entry's removal.
    expect_said(listed "remove the entry that lets others write ${listed} (setfacl -b \"${listed}\""
                "the cure of an access list")
    expect_not_said(listed "run it as the user who made the install" "the cure of an access list")
    expect_tree("${foreign}" "${foreign_before}" "an uninstall of records an access list lets another account change")
    execute_process(COMMAND /usr/bin/python3 -c "import os, sys; os.removexattr(sys.argv[1], 'system.posix_acl_access')"
                    "${listed}")
  endforeach()
  uninstall(private "-DPREFIX=${foreign}" "${script}")
  if(NOT private_code EQUAL 0 OR EXISTS "${foreign}")
    fail("root's uninstall did not read records in a folder its owner's own group may write (${private_code}): "
         "${private_said}")
  endif()

  # Run by a user who may not remove what root installed: nothing is
  # removed and nothing is said to be, the records stay, and the uninstall
  # with root's rights then removes it all.
  set(shared "${work}/shared")
  install_into("${shared}/opt/tavik")
  records(shared "${shared}/opt/tavik")
  # The uninstall and the trust rule it runs, where that user may read them.
  file(COPY "${script}" DESTINATION "${work}/script/cmake" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(COPY "${SOURCE_DIR}/scripts/lib/path-trust.sh" DESTINATION "${work}/script/scripts/lib"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  tree(before "${shared}/opt")
  set(nobody "${setpriv}" --reuid=65534 --regid=65534 --clear-groups --)
  uninstall(other "-DPREFIX=${shared}/opt/tavik" "${work}/script/cmake/uninstall.cmake" ${nobody})
  if(other_code EQUAL 0 OR NOT EXISTS "${shared_manifest}")
    fail("an uninstall without the install's rights succeeded (${other_code}) or dropped the records: ${other_said}")
  endif()
  # One cause, said once with the count and the command; the paths go into a file it names.
  expect_said(other "sudo cmake \"-DPREFIX=${shared}/opt/tavik\" -P" "an uninstall without the install's rights")
  expect_not_said(other "${shared}/opt/tavik/bin/tavik" "an uninstall without the install's rights")
  if(NOT other_said MATCHES "could not remove ([0-9]+) of what the install put there, as this user may not change the folders they are in \\(the install was made with other rights; ([^ ]+) lists them\\)")
    fail("an uninstall without the install's rights names not the cause, the count and a file of the paths: ${other_said}")
  endif()
  set(kept_count "${CMAKE_MATCH_1}")
  file(STRINGS "${CMAKE_MATCH_2}" kept_listed)
  file(REMOVE "${CMAKE_MATCH_2}")
  list(LENGTH kept_listed listed_count)
  if(NOT listed_count EQUAL kept_count OR NOT "${shared}/opt/tavik/bin/tavik" IN_LIST kept_listed)
    fail("the file of the ${kept_count} kept paths holds ${listed_count}, or not ${shared}/opt/tavik/bin/tavik: ${kept_listed}")
  endif()
  expect_tree("${shared}/opt" "${before}" "an uninstall without the install's rights")
  # A temporary folder that takes no file (TMPDIR names one that is gone): the same cause, count and
  # command, and the paths named where no file can hold them.
  uninstall(untold "-DPREFIX=${shared}/opt/tavik" "${work}/script/cmake/uninstall.cmake"
            "${CMAKE_COMMAND}" -E env "TMPDIR=${work}/gone" ${nobody})
  string(CONCAT cause "could not remove ${kept_count} of what the install put there, as this user may not change the "
         "folders they are in (the install was made with other rights):")
  expect_said(untold "${cause}" "an uninstall without the install's rights and no temporary folder")
  expect_said(untold "sudo cmake \"-DPREFIX=${shared}/opt/tavik\" -P"
              "an uninstall without the install's rights and no temporary folder")
  expect_said(untold "they are (no file in the temporary folder ${work}/gone could take them: mktemp: "
              "an uninstall without the install's rights and no temporary folder")
  expect_said(untold "${shared}/opt/tavik/bin/tavik" "an uninstall without the install's rights and no temporary folder")
  expect_tree("${shared}/opt" "${before}" "an uninstall without the install's rights and no temporary folder")
  # ...nor when the install's folders hide their files from that user.
  file(CHMOD "${shared}/opt/tavik" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  uninstall(hidden "-DPREFIX=${shared}/opt/tavik" "${work}/script/cmake/uninstall.cmake" ${nobody})
  if(hidden_code EQUAL 0)
    fail("an uninstall that cannot see the files succeeded: ${hidden_said}")
  endif()
  expect_said(hidden "${shared}/opt/tavik may not be looked into by this user" "an uninstall that cannot see the files")
  expect_tree("${shared}/opt" "${before}" "an uninstall that cannot see the files")
  uninstall(root "-DPREFIX=${shared}/opt/tavik" "${script}")
  if(NOT root_code EQUAL 0 OR EXISTS "${shared}/opt")
    fail("the uninstall with root's rights failed (${root_code}) or left the prefix: ${root_said}")
  endif()

  # A user's build installed with sudo, then by the user into a prefix of
  # their own: root's notes in the build folder do not stop the user's
  # install, and each uninstall removes its own install. The user's build
  # and the scripts it installs with lie where that user may read them.
  set(own_source "${work}/user source")
  foreach(part IN ITEMS cmake scripts/lib tests/fixtures/install_layout)
    get_filename_component(parent "${own_source}/${part}" DIRECTORY)
    file(COPY "${SOURCE_DIR}/${part}" DESTINATION "${parent}")
  endforeach()
  set(own_build "${work}/user build")
  must("${CMAKE_COMMAND}" -S "${own_source}/tests/fixtures/install_layout" -B "${own_build}" -G Ninja
       "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}" -DCMAKE_INSTALL_PREFIX=/usr
       "-DTAVIK_SOURCE_DIR=${own_source}" "-DTAVIK_RUNTIME_DIR=${folder}")
  must("${CMAKE_COMMAND}" --build "${own_build}")
  set(own_prefix "${work}/user home/.local")
  file(MAKE_DIRECTORY "${own_prefix}")
  must(chown -R 65534:65534 "${own_source}" "${own_build}" "${work}/user home")
  must("${CMAKE_COMMAND}" --install "${own_build}" --prefix "${work}/system/opt/tavik")
  execute_process(COMMAND ${nobody} "${CMAKE_COMMAND}" --install "${own_build}" --prefix "${own_prefix}"
                  RESULT_VARIABLE own_code OUTPUT_VARIABLE own_said ERROR_VARIABLE own_said)
  if(NOT own_code EQUAL 0 OR NOT EXISTS "${own_prefix}/bin/tavik")
    fail("after a sudo install, the user's own install failed (${own_code}): ${own_said}")
  endif()
  uninstall(own "-DBUILD_DIR=${own_build}" "${own_source}/cmake/uninstall.cmake" ${nobody})
  if(NOT own_code EQUAL 0 OR EXISTS "${own_prefix}/bin")
    fail("the user's uninstall of their own install failed (${own_code}) or left it: ${own_said}")
  endif()
  uninstall(system "-DPREFIX=${work}/system/opt/tavik" "${script}")
  if(NOT system_code EQUAL 0 OR EXISTS "${work}/system/opt")
    fail("root's uninstall of the sudo install failed (${system_code}) or left it: ${system_said}")
  endif()
else()
  message(STATUS "not root: records of another user and the uninstall by another user are not tried")
endif()

# Without an install there is nothing to remove, and it says so.
uninstall(none "-DPREFIX=${work}/no-install" "${script}")
if(none_code EQUAL 0)
  fail("an uninstall without an install succeeded: ${none_said}")
endif()
expect_said(none "nothing to remove" "an uninstall without an install")

file(REMOVE_RECURSE "${work}")
