# Removes an installed Tavik as the records in the install itself list it
# (install_folders.cmake and install_records.cmake write them into
# <prefix>/lib/tavik/, or lib/<multiarch>/tavik/): every file its
# install_manifest.txt names, then the folders the install made
# (install_folders.txt) and every folder of Tavik's own tree once they are
# empty.
#
#   cmake -DPREFIX=<prefix> -P uninstall.cmake     the install in that prefix
#   cmake -DBUILD_DIR=<build> -P uninstall.cmake   the last install from that
#                                                  build (the uninstall target)
#   cmake -DMANIFEST=<build>/install_manifest[_<component>].txt -P uninstall.cmake
#                                                  the same, as earlier Taviks
#                                                  said it (the records read
#                                                  are still the install's)
#
# The records are read only when they, and every folder above them, belong
# to root or to the user who runs the uninstall and nobody else may write
# them, so a user cannot make an uninstall run with root's rights remove
# what that user lists. A line that names a path outside the recorded
# prefix is refused and named (only the folders above the prefix that the
# install made are removed, and only when empty). A file or folder it
# cannot remove (another user's install, a file put in the way) is an error
# that names it, and the records stay, so the uninstall can run again.
cmake_minimum_required(VERSION 3.25)

# The record of the folders, found from PREFIX or from BUILD_DIR's note.
if(DEFINED PREFIX)
  set(prefix_given "${PREFIX}")
  cmake_path(NORMAL_PATH prefix_given)
  string(REGEX REPLACE "(.)/$" "\\1" prefix_given "${prefix_given}")
  file(GLOB record LIST_DIRECTORIES false "${prefix_given}/lib/tavik/install_folders.txt"
       "${prefix_given}/lib/*/tavik/install_folders.txt")
  if(record STREQUAL "")
    foreach(folder IN ITEMS "${prefix_given}" "${prefix_given}/lib" "${prefix_given}/lib/tavik")
      execute_process(COMMAND test -d "${folder}" -a ! -x "${folder}" RESULT_VARIABLE searchable)
      if(searchable EQUAL 0)
        message(FATAL_ERROR "nothing was removed: ${folder} may not be looked into by this user; run the uninstall "
                            "with the rights the install was made with, for an install made with sudo:\n"
                            "  sudo cmake \"-DPREFIX=${prefix_given}\" -P \"${CMAKE_CURRENT_LIST_FILE}\"")
      endif()
    endforeach()
    message(FATAL_ERROR "nothing to remove: no install with its records is in ${prefix_given} (no "
                        "lib/tavik/install_folders.txt there). An install made by an older Tavik keeps its records "
                        "in its build folder only: install again from this one (cmake --install build --prefix "
                        "${prefix_given}), then run the uninstall.")
  endif()
  list(GET record 0 record)
elseif(DEFINED BUILD_DIR OR DEFINED MANIFEST)
  if(DEFINED BUILD_DIR)
    set(place "${BUILD_DIR}/install_place.txt")
  else()
    # CMake's own list in the build names the build and the component; only
    # the note beside it, of where that install's records are, is read.
    get_filename_component(BUILD_DIR "${MANIFEST}" DIRECTORY)
    get_filename_component(manifest_name "${MANIFEST}" NAME)
    string(REGEX REPLACE "^install_manifest(.*)$" "install_place\\1" place_name "${manifest_name}")
    set(place "${BUILD_DIR}/${place_name}")
  endif()
  if(NOT EXISTS "${place}")
    message(FATAL_ERROR "nothing to remove: ${place} does not exist (no install was made from this build since "
                        "installs keep their records in the install; an older install is removed with "
                        "cmake -DPREFIX=<its prefix> -P uninstall.cmake after an install from this build)")
  endif()
  file(STRINGS "${place}" record LIMIT_COUNT 1)
else()
  message(FATAL_ERROR "say which install to remove: cmake -DPREFIX=<its prefix> -P uninstall.cmake")
endif()
get_filename_component(record_folder "${record}" DIRECTORY)
set(manifest "${record_folder}/install_manifest.txt")
if(NOT EXISTS "${record}" OR NOT EXISTS "${manifest}")
  message(FATAL_ERROR "nothing to remove: ${record_folder} holds no install_folders.txt and install_manifest.txt "
                      "(the install is gone, or it did not finish)")
endif()

# Whether test(1) holds: FLAG (-e, -x) of PATH, asked of the system itself.
function(tavik_test flag path out)
  execute_process(COMMAND test ${flag} "${path}" RESULT_VARIABLE failed)
  if(failed EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

execute_process(COMMAND id -u OUTPUT_VARIABLE me OUTPUT_STRIP_TRAILING_WHITESPACE)

# Why PATH may not be trusted, or "": it and every folder above it must be
# owned by root or this user and nobody else may write them, by the rule
# the fill judges its runtime copies by (scripts/lib/path-trust.sh).
function(tavik_untrusted path out)
  execute_process(COMMAND bash "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/lib/path-trust.sh" "${path}"
                  OUTPUT_VARIABLE why ERROR_VARIABLE err RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT failed EQUAL 0)
    set(why "the trust rule could not judge it (${err})")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

foreach(file IN ITEMS "${record}" "${manifest}")
  tavik_untrusted("${file}" why)
  if(NOT why STREQUAL "")
    # The cure follows the cause: another owner is another user's install;
    # a right others have to write is taken away.
    set(cure "run it as the user who made the install")
    if(why MATCHES "^(.*) has an access list \\(ACL\\) that lets others than its owner write it$")
      string(CONCAT cure "remove the entry that lets others write ${CMAKE_MATCH_1} (setfacl -b \"${CMAKE_MATCH_1}\", "
             "or setfacl -x for that one entry), then run it again")
    elseif(why MATCHES "^(.*) may be written by .* \\(mode [0-7]+\\), not by its owner alone$")
      string(CONCAT cure "make ${CMAKE_MATCH_1} writable by its owner alone (chmod go-w \"${CMAKE_MATCH_1}\"), then "
             "run it again")
    endif()
    string(FIND "${why}" "${file} " itself)
    if(itself EQUAL 0)
      string(LENGTH "${file}" length)
      string(SUBSTRING "${why}" ${length} -1 why)
      set(why "it${why}")
    endif()
    message(FATAL_ERROR "nothing was removed: the install's record ${file} is not used, as ${why}. The uninstall "
                        "reads an install's records only when they and every folder above them, where they really "
                        "are, belong to root or to the user who runs it, and nobody else may write them: ${cure}.")
  endif()
endforeach()

# The prefix the install recorded: the records must lie inside it, and
# every path they name must too.
file(STRINGS "${record}" lines)
list(GET lines 0 first)
if(NOT first MATCHES "^prefix (/.*)$")
  message(FATAL_ERROR "nothing was removed: ${record} does not start with the install's prefix")
endif()
set(prefix "${CMAKE_MATCH_1}")
cmake_path(NORMAL_PATH prefix)
string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
if(prefix STREQUAL "/")
  set(inside "/")
else()
  set(inside "${prefix}/")
endif()
string(FIND "${record}" "${inside}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "nothing was removed: ${record} lies outside the prefix it records (${prefix})")
endif()
if(DEFINED prefix_given AND NOT prefix_given STREQUAL prefix)
  message(FATAL_ERROR "nothing was removed: the records in ${prefix_given} are of an install into ${prefix}")
endif()
file(REAL_PATH "${prefix}" real_prefix)
if(real_prefix STREQUAL "/")
  set(real_inside "/")
else()
  set(real_inside "${real_prefix}/")
endif()

# Whether PATH (absolute) lies inside the prefix, by its name and by the
# real folder it is in (no link in the prefix leads out of it).
function(tavik_inside path out)
  set(normal "${path}")
  cmake_path(NORMAL_PATH normal)
  string(FIND "${normal}" "${inside}" at)
  set(result FALSE)
  if(IS_ABSOLUTE "${path}" AND at EQUAL 0 AND NOT normal STREQUAL inside)
    get_filename_component(folder "${normal}" DIRECTORY)
    while(NOT EXISTS "${folder}" AND NOT folder STREQUAL "/")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
    file(REAL_PATH "${folder}" real_folder)
    string(FIND "${real_folder}/" "${real_inside}" real_at)
    if(real_at EQUAL 0)
      set(result TRUE)
    endif()
  endif()
  set(${out} ${result} PARENT_SCOPE)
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

set(tmp_folder "$ENV{TMPDIR}")
if(tmp_folder STREQUAL "")
  set(tmp_folder /tmp)
endif()

set(refused "")
file(STRINGS "${manifest}" installed)
set(kept "")
set(removed 0)
foreach(file IN LISTS installed)
  tavik_inside("${file}" inside_prefix)
  if(NOT inside_prefix)
    list(APPEND refused "${manifest}: ${file}")
    continue()
  endif()
  if(file STREQUAL record OR file STREQUAL manifest)
    continue()
  endif()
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

# The folders: those the install made (the prefix's own parents among them,
# which are removed only when empty, as every folder here is) and Tavik's
# own tree.
set(folders "")
set(owned_roots "")
list(SUBLIST lines 1 -1 lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^made (.+)$")
    set(folder "${CMAKE_MATCH_1}")
    string(FIND "${inside}" "${folder}/" above)
    tavik_inside("${folder}" inside_prefix)
    if(inside_prefix OR folder STREQUAL prefix OR above EQUAL 0)
      list(APPEND folders "${folder}")
    else()
      list(APPEND refused "${record}: ${line}")
    endif()
  elseif(line MATCHES "^owned (.+)$")
    set(root "${CMAKE_MATCH_1}")
    tavik_inside("${root}" inside_prefix)
    if(NOT inside_prefix)
      list(APPEND refused "${record}: ${line}")
    elseif(IS_DIRECTORY "${root}" AND NOT IS_SYMLINK "${root}")
      list(APPEND owned_roots "${root}")
    endif()
  elseif(NOT line STREQUAL "")
    list(APPEND refused "${record}: ${line}")
  endif()
endforeach()

# The records go last, and only when everything else went.
if(kept STREQUAL "" AND refused STREQUAL "")
  file(REMOVE "${record}" "${manifest}")
endif()
foreach(root IN LISTS owned_roots)
  file(GLOB_RECURSE within LIST_DIRECTORIES true "${root}/*")
  list(APPEND folders "${root}" ${within})
endforeach()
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

set(failures "")
if(NOT refused STREQUAL "")
  list(LENGTH refused count)
  list(JOIN refused "\n  " named)
  string(APPEND failures "the uninstall refused ${count} line(s) of the install's records that name a path outside "
                         "its prefix ${prefix}, and touched nothing they name:\n  ${named}\n")
endif()
if(NOT kept STREQUAL "")
  # What this user may not change (a folder it may not write or look into:
  # an install made with other rights) is one cause, however many paths it
  # keeps; anything else (a file put in the way) is named.
  set(denied "")
  set(in_the_way "")
  foreach(path IN LISTS kept)
    get_filename_component(parent "${path}" DIRECTORY)
    tavik_test(-w "${parent}" writable)
    tavik_test(-x "${parent}" searchable)
    if(writable AND searchable)
      list(APPEND in_the_way "${path}")
    else()
      list(APPEND denied "${path}")
    endif()
  endforeach()
  string(CONCAT again "run the uninstall again with the rights the install was made with; for an install made with "
         "sudo:\n  sudo cmake \"-DPREFIX=${prefix}\" -P \"${CMAKE_CURRENT_LIST_FILE}\"\n")
  if(NOT denied STREQUAL "")
    list(LENGTH denied count)
    # The paths go into a file of their own; a temporary folder that takes
    # none (missing, read-only, full) leaves them named here.
    execute_process(COMMAND sh -c "listing=$(mktemp \"$0/tavik-uninstall-kept.XXXXXX\") || exit 1
                                   printf '%s\\n' \"$@\" >\"$listing\" || { rm -f \"$listing\"; exit 1; }
                                   echo \"$listing\"" "${tmp_folder}" ${denied}
                    OUTPUT_VARIABLE listing ERROR_VARIABLE not_listed RESULT_VARIABLE listed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    set(where "")
    set(named "")
    if(listed EQUAL 0)
      set(where "; ${listing} lists them")
    else()
      list(JOIN denied "\n  " named)
      set(named "they are (no file in the temporary folder ${tmp_folder} could take them: ${not_listed}):\n  ${named}\n")
    endif()
    string(APPEND failures "the uninstall could not remove ${count} of what the install put there, as this user "
                           "may not change the folders they are in (the install was made with other rights${where}): "
                           "${again}${named}")
  endif()
  if(NOT in_the_way STREQUAL "")
    list(LENGTH in_the_way count)
    list(JOIN in_the_way "\n  " named)
    string(APPEND failures "the uninstall could not remove ${count} of what the install put there:\n  ${named}\n"
                           "remove what stands in the way, or ${again}")
  endif()
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}the install's records in ${record_folder} are kept (${removed} files were removed)")
endif()
if(DEFINED place)
  file(REMOVE "${place}")
endif()
if(NOT holding STREQUAL "")
  list(JOIN holding "\n  " named)
  message(STATUS "these folders the install made stay, as they hold files that are not Tavik's:\n  ${named}")
endif()
message(STATUS "the installed Tavik is removed: ${removed} files")
