# Tavik's private runtime folder (scripts/lib/runtime.sh): the libraries
# Debian 12 lacks, with the C library and C++ runtime that Debian's builds of
# ggml, whisper.cpp and llama.cpp need. pkg-config finds those libraries
# there, and every program of ours starts on the folder's dynamic loader and
# looks in the folder first, so a process holds one C library and one C++
# runtime; GTK, WebKitGTK, PulseAudio, FFmpeg and the rest still come from
# the system.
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
set(TAVIK_RUNTIME_LOADER "${TAVIK_RUNTIME_LIB_DIR}/ld-linux-x86-64.so.2")
set(ENV{PKG_CONFIG_PATH} "${TAVIK_RUNTIME_LIB_DIR}/pkgconfig:$ENV{PKG_CONFIG_PATH}")

# Executables only: a library takes whatever loader its program has.
set(tavik_is_program "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
add_link_options(
  # The folder's loader; its C library is newer than the system's, and a
  # process can hold only one.
  "$<${tavik_is_program}:LINKER:--dynamic-linker=${TAVIK_RUNTIME_LOADER}>"
  # DT_RPATH, not DT_RUNPATH: the program's RPATH is searched for the
  # dependencies of every library it loads, so a system library that needs
  # libstdc++ or libm gets the folder's copy, not a second, older one.
  "$<${tavik_is_program}:LINKER:--disable-new-dtags>"
  "$<${tavik_is_program}:LINKER:-rpath,${TAVIK_RUNTIME_LIB_DIR}>"
  # The folder's libraries name symbol versions of the newer C library; the
  # link sees the system's, and the loader resolves them from the folder's.
  "$<${tavik_is_program}:LINKER:--allow-shlib-undefined>"
  # Every part of the C library is loaded first, from the folder: a system
  # library with a search path of its own (DT_RUNPATH) looks there and in
  # the system's cache, never in the program's RPATH, and would otherwise
  # bring the system's libm or libpthread beside the folder's libc.
  "$<${tavik_is_program}:LINKER:--push-state,--no-as-needed,-l:libm.so.6,-l:libpthread.so.0,-l:libdl.so.2,-l:librt.so.1,-l:libresolv.so.2,--pop-state>")

# The programs' only search path is the one above; CMake adds none of its
# own and rewrites nothing at install (see tavik_install_on_private_runtime).
set(CMAKE_SKIP_BUILD_RPATH ON)
set(CMAKE_SKIP_INSTALL_RPATH ON)

find_program(TAVIK_PATCHELF patchelf REQUIRED)

# tavik_install_on_private_runtime(<program> ...)
# `cmake --install` copies the folder's libraries to
# <prefix>/lib/tavik/runtime/lib and points each installed program at that
# copy (its loader and search path), so the installed program runs without
# the build's folder in the user's cache.
function(tavik_install_on_private_runtime)
  include(GNUInstallDirs)
  set(runtime_dest "${CMAKE_INSTALL_LIBDIR}/tavik/runtime")
  get_property(folder_installed GLOBAL PROPERTY TAVIK_RUNTIME_FOLDER_INSTALLED)
  if(NOT folder_installed)
    install(DIRECTORY "${TAVIK_RUNTIME_LIB_DIR}/" DESTINATION "${runtime_dest}/lib"
            USE_SOURCE_PERMISSIONS PATTERN pkgconfig EXCLUDE)
    install(DIRECTORY "${TAVIK_RUNTIME_DIR}/share/" DESTINATION "${runtime_dest}/share")
    install(FILES "${TAVIK_RUNTIME_DIR}/manifest.tsv" DESTINATION "${runtime_dest}")
    set_property(GLOBAL PROPERTY TAVIK_RUNTIME_FOLDER_INSTALLED ON)
  endif()
  foreach(program IN LISTS ARGN)
    install(CODE "
      set(runtime_lib \"\${CMAKE_INSTALL_PREFIX}/${runtime_dest}/lib\")
      execute_process(COMMAND \"${TAVIK_PATCHELF}\" --set-interpreter \"\${runtime_lib}/ld-linux-x86-64.so.2\"
                              --force-rpath --set-rpath \"\${runtime_lib}\"
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                      RESULT_VARIABLE patched)
      if(NOT patched EQUAL 0)
        message(FATAL_ERROR \"could not point ${program} at its installed runtime folder\")
      endif()")
  endforeach()
endfunction()
