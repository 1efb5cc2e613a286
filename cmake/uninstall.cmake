# Removes every file install_manifest.txt (MANIFEST) lists, then the folders
# the install made (install_folders.cmake's record beside the manifest) and
# every folder of Tavik's own tree once they are empty. A file or folder it
# cannot remove (another user's install, a file put in the way) is an error
# that names it, and the manifest stays, so the uninstall can run again.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to remove: ${MANIFEST} does not exist (no install was made from this build)")
endif()
string(REGEX REPLACE "install_manifest([^/]*)\\.txt$" "install_folders\\1.txt" record "${MANIFEST}")

# Whether test(1) holds: FLAG (-e, -x) of PATH, asked of the system itself.
function(tavik_test flag path out)
  execute_process(COMMAND test ${flag} "${path}" RESULT_VARIABLE failed)
  if(failed EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Whether PATH is there. EXISTS asks whether it can be read, so a file of
# root's that another user may not read is asked of stat(2) too.
function(tavik_present path out)
  set(present TRUE)
  if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}" AND NOT IS_DIRECTORY "${path}")
    tavik_test(-e "${path}" present)
  endif()
  set(${out} ${present} PARENT_SCOPE)
endfunction()

# Whether a path that is not there is gone, not merely out of sight: the
# nearest folder above it that is there must let us look inside (one we may
# not search hides what it holds, as an install made by root with umask 077
# does from every other user).
function(tavik_out_of_sight path out)
  get_filename_component(folder "${path}" DIRECTORY)
  while(NOT IS_DIRECTORY "${folder}")
    get_filename_component(parent "${folder}" DIRECTORY)
    if(parent STREQUAL folder OR parent STREQUAL "")
      break()
    endif()
    set(folder "${parent}")
  endwhile()
  set(hidden FALSE)
  if(IS_DIRECTORY "${folder}")
    tavik_test(-x "${folder}" searchable)
    if(NOT searchable)
      set(hidden TRUE)
    endif()
  endif()
  set(${out} ${hidden} PARENT_SCOPE)
endfunction()

file(STRINGS "${MANIFEST}" installed)
set(kept "")
set(removed 0)
foreach(file IN LISTS installed)
  tavik_present("${file}" present)
  if(NOT present)
    tavik_out_of_sight("${file}" hidden)
    if(hidden)
      list(APPEND kept "${file}")
    endif()
    continue()
  endif()
  # file(REMOVE) says nothing when it fails: what is still there is the answer.
  file(REMOVE "${file}")
  tavik_present("${file}" present)
  if(present)
    list(APPEND kept "${file}")
  else()
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()

set(folders "")
if(EXISTS "${record}")
  file(STRINGS "${record}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^made (.+)$")
      list(APPEND folders "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^owned (.+)$")
      set(root "${CMAKE_MATCH_1}")
      if(IS_DIRECTORY "${root}" AND NOT IS_SYMLINK "${root}")
        file(GLOB_RECURSE inside LIST_DIRECTORIES true "${root}/*")
        list(APPEND folders "${root}" ${inside})
      endif()
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES folders)
# A folder sorts before the folders inside it, so in descending order its
# own folders go first.
list(SORT folders ORDER DESCENDING)
set(holding "")
foreach(folder IN LISTS folders)
  if(IS_SYMLINK "${folder}" OR NOT IS_DIRECTORY "${folder}")
    continue()
  endif()
  file(GLOB children LIST_DIRECTORIES true "${folder}/*")
  if(NOT children STREQUAL "")
    list(APPEND holding "${folder}")  # something not of this install is in it: it stays
    continue()
  endif()
  # rmdir removes a folder only while it is empty, whatever appears in it meanwhile.
  execute_process(COMMAND rmdir -- "${folder}" OUTPUT_QUIET ERROR_QUIET)
  if(IS_DIRECTORY "${folder}")
    list(APPEND kept "${folder}")
  endif()
endforeach()

if(NOT kept STREQUAL "")
  list(LENGTH kept count)
  list(JOIN kept "\n  " named)
  get_filename_component(manifest_name "${MANIFEST}" NAME)
  message(FATAL_ERROR "the uninstall could not remove ${count} of what the install put there:\n"
                      "  ${named}\n"
                      "${manifest_name} is kept: remove what stands in the way, or run the uninstall "
                      "again with the rights the install was made with; for an install made with sudo:\n"
                      "  sudo cmake \"-DMANIFEST=${MANIFEST}\" -P \"${CMAKE_CURRENT_LIST_FILE}\"")
endif()
file(REMOVE "${MANIFEST}" "${record}")
if(NOT holding STREQUAL "")
  list(JOIN holding "\n  " named)
  message(STATUS "these folders the install made stay, as they hold files that are not Tavik's:\n  ${named}")
endif()
message(STATUS "the installed Tavik is removed: ${removed} files")
