# Notes, before an install copies anything, which folders it is about to
# make, so that the uninstall removes them again once they are empty and
# leaves every folder that was there before (/usr/share, a user's ~/.local).
# FOLDERS: where the install puts files (relative to the prefix, or
# absolute); OWNED: the folder whose whole tree is Tavik's (its runtime
# copy), relative to the prefix; BUILD_DIR: the build folder, where a note
# says where the records of its last install are.
#
# The record lies in the install itself, <prefix>/<OWNED>/install_folders.txt,
# owned by whoever installed (root after sudo), so that nothing the user may
# change (the build folder) decides what the uninstall removes. It names
# the prefix ("prefix <path>"), then one folder a line: "made <path>" or
# "owned <path>". It keeps what an earlier install into the same prefix
# noted (a second install finds those folders already there).
# install_records.cmake, at the install's end, writes the list of its files
# beside it.

function(tavik_install_destination folder out)
  if(IS_ABSOLUTE "${folder}")
    set(path "$ENV{DESTDIR}${folder}")
  else()
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

tavik_install_destination("" prefix)
tavik_install_destination("${OWNED}" owned)
set(record "${owned}/install_folders.txt")
set(lines "prefix ${prefix}")
if(EXISTS "${record}")
  file(STRINGS "${record}" earlier)
  if(earlier)
    list(GET earlier 0 earlier_prefix)
    if(earlier_prefix STREQUAL "prefix ${prefix}")
      set(lines "${earlier}")
    endif()
  endif()
endif()
foreach(folder IN LISTS FOLDERS)
  tavik_install_destination("${folder}" path)
  while(NOT path STREQUAL "" AND NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    list(APPEND lines "made ${path}")
    get_filename_component(parent "${path}" DIRECTORY)
    if(parent STREQUAL path)
      break()
    endif()
    set(path "${parent}")
  endwhile()
endforeach()
list(APPEND lines "owned ${owned}")
list(REMOVE_DUPLICATES lines)
list(JOIN lines "\n" text)
file(WRITE "${record}" "${text}\n")

# Where the uninstall target finds the records of this build's last
# install (install_place.txt, or install_place_<component>.txt as the
# manifest is named). Only a pointer: the records are judged where they lie.
if(CMAKE_INSTALL_COMPONENT)
  set(suffix "_${CMAKE_INSTALL_COMPONENT}")
else()
  set(suffix "")
endif()
set(place "${BUILD_DIR}/install_place${suffix}.txt")
# After a sudo install from the user's build, these notes and CMake's own
# list of the last install are root's: the user's next install cannot write
# over them, but the build folder's owner may remove them. CMake writes its
# list again when this install ends.
file(REMOVE "${place}" "${BUILD_DIR}/install_manifest${suffix}.txt")
file(WRITE "${place}" "${record}\n")
