# Tavik's private runtime folder (scripts/lib/runtime.sh): ggml, whisper.cpp
# and llama.cpp built with Debian 12's own compiler, ONNX Runtime,
# webrtc-audio-processing and RNNoise. pkg-config finds them there. Every
# program of ours starts on the system's loader with the system's C library
# and C++ runtime, and finds these libraries through its run path.
set(TAVIK_RUNTIME_DIR "" CACHE PATH "Tavik's private runtime folder (scripts/lib/runtime.sh dir)")
if(NOT TAVIK_RUNTIME_DIR)
  message(FATAL_ERROR "TAVIK_RUNTIME_DIR is not set: build with scripts/build.sh, or fill the folder with "
    "scripts/install-deps.sh and pass -DTAVIK_RUNTIME_DIR=$(scripts/lib/runtime.sh dir)")
endif()
if(NOT EXISTS "${TAVIK_RUNTIME_DIR}/.complete")
  message(FATAL_ERROR "The private runtime folder ${TAVIK_RUNTIME_DIR} is not filled: run scripts/install-deps.sh")
endif()

set(TAVIK_RUNTIME_LIB_DIR "${TAVIK_RUNTIME_DIR}/lib")
# The page's build and the tests that run Node.js use the folder's (Debian
# 12's Node.js 18 is older than the page's build tools need).
set(TAVIK_NODE "${TAVIK_RUNTIME_DIR}/node/bin/node" CACHE FILEPATH "Node.js of the private runtime folder" FORCE)
set(TAVIK_NPM "${TAVIK_RUNTIME_DIR}/node/bin/npm" CACHE FILEPATH "npm of the private runtime folder" FORCE)
set(ENV{PKG_CONFIG_PATH} "${TAVIK_RUNTIME_LIB_DIR}/pkgconfig:$ENV{PKG_CONFIG_PATH}")

# The build tree keeps its own copy of the folder (hard links where the file
# system allows), so a built program keeps working when the user's cache is
# cleared and the next fill takes the folder back from it; every configure
# puts back what is missing, and a refilled folder is copied again. The
# programs' run path names this copy's lib/.
set(TAVIK_PROGRAM_RUNTIME_DIR "${PROJECT_BINARY_DIR}/runtime")
set(TAVIK_PROGRAM_LIB_DIR "${TAVIK_PROGRAM_RUNTIME_DIR}/lib")
execute_process(
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/copy-runtime.sh" "${TAVIK_RUNTIME_DIR}" "${TAVIK_PROGRAM_RUNTIME_DIR}"
  RESULT_VARIABLE tavik_runtime_copied)
if(NOT tavik_runtime_copied EQUAL 0)
  message(FATAL_ERROR "could not copy the private runtime folder's libraries into ${TAVIK_PROGRAM_RUNTIME_DIR}")
endif()
# A build puts it back too (it does nothing while the copy is whole); every
# program depends on it (tavik_programs_use_runtime_copy).
add_custom_target(tavik_runtime_copy
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/copy-runtime.sh" "${TAVIK_RUNTIME_DIR}" "${TAVIK_PROGRAM_RUNTIME_DIR}"
  VERBATIM)

# Executables only (a library of the folder finds its siblings through its
# own run path, $ORIGIN): each finds the build tree's copy by a run path
# relative to itself, set by tavik_programs_use_runtime_copy, which names no
# folder of the checkout, so that two checkouts at paths of any length link
# the same bytes (the install then points the run path at the installed
# copy, tavik_install_on_private_runtime). That run path is a program's only
# one: CMake adds none of its own (the folders of the libraries it links).
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "")

find_program(TAVIK_PATCHELF patchelf REQUIRED)

# tavik_install_on_private_runtime(<program> ...)
# `cmake --install` copies the folder without the page's build tools to
# <prefix>/<TAVIK_INSTALL_RUNTIME_DIR> (see TavikInstall.cmake; replacing
# what an earlier install left there; the libraries in its lib/) and points
# each installed program at that copy by a run path relative to the
# program, so the installed program runs without the build's folder in the
# user's cache; the programs are installed stripped.
function(tavik_install_on_private_runtime)
  set(runtime_dest "${TAVIK_INSTALL_RUNTIME_DIR}")
  get_property(folder_installed GLOBAL PROPERTY TAVIK_RUNTIME_FOLDER_INSTALLED)
  if(NOT folder_installed)
    # A library an earlier Tavik installed (a ggml back end the new build no
    # longer has, say) must not stay where ggml looks for its back ends.
    install(CODE "file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${runtime_dest}\")")
    # The folder without the page's build tools, with its key and list of
    # files, from which a fill of another account takes the folder.
    install(DIRECTORY "${TAVIK_PROGRAM_RUNTIME_DIR}/installed/" DESTINATION "${runtime_dest}" USE_SOURCE_PERMISSIONS)
    set_property(GLOBAL PROPERTY TAVIK_RUNTIME_FOLDER_INSTALLED ON)
  endif()
  file(RELATIVE_PATH to_runtime "/${CMAKE_INSTALL_BINDIR}" "/${runtime_dest}/lib")
  foreach(program IN LISTS ARGN)
    install(CODE "
      set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${installed}\" RESULT_VARIABLE stripped)
      execute_process(COMMAND \"${TAVIK_PATCHELF}\" --set-rpath \"\\\$ORIGIN/${to_runtime}\" \"\${installed}\"
                      RESULT_VARIABLE patched)
      if(NOT stripped EQUAL 0 OR NOT patched EQUAL 0)
        message(FATAL_ERROR \"could not strip ${program} or point it at its installed runtime folder\")
      endif()")
  endforeach()
endfunction()

# tavik_programs_use_runtime_copy(<dir>)
# Makes every executable defined in <dir> and below depend on the build
# tree's copy of the folder, so that building any program puts it back, and
# find its lib/ by the run path $ORIGIN/<the way there from the program's
# folder>.
function(tavik_programs_use_runtime_copy dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      add_dependencies(${target} tavik_runtime_copy)
      set_target_properties(${target} PROPERTIES
        INSTALL_RPATH "$ORIGIN/$<PATH:RELATIVE_PATH,${TAVIK_PROGRAM_LIB_DIR},$<TARGET_FILE_DIR:${target}>>")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tavik_programs_use_runtime_copy("${subdir}")
  endforeach()
endfunction()
