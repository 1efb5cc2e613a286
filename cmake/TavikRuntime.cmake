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
