# What `cmake --install` puts in models/ beside the installed program, as
# scripts/run puts it beside the built one: the speaker models
# (models/voiceprints) and the sentence-embedding model (models/embeddings)
# that the program reads from its own folder. A folder the build's program
# folder holds whole (every file of the table at its exact size) is copied
# from there; any other is fetched by tavik-model-fetch from the pinned
# table, checked by size, SHA-256 and the models' own loading code
# (TAVIK_MODEL_TABLE and TAVIK_MODEL_CA_FILE as for the download scripts).
# A folder already in place is left alone without a request. A model never
# fails the install: offline, one line says what was not fetched, and the
# download scripts with --dest fetch it later. What the install puts there
# is in its manifest and its folder record, so the uninstall takes it away.
#
# FETCHER: tavik-model-fetch; TABLE: the table; BUILT: the build's program
# folder; BIN: the install's program folder (relative to the prefix, or
# absolute); OWNED: Tavik's own folder in the install, relative to the
# prefix, where the record of the folders it made lies; BUILD_DIR: the build
# folder, for the fetcher's notes.
if(IS_ABSOLUTE "${BIN}")
  set(bin "${BIN}")
else()
  set(bin "${CMAKE_INSTALL_PREFIX}/${BIN}")
endif()
set(dest "$ENV{DESTDIR}${bin}")
if(NOT "$ENV{TAVIK_MODEL_TABLE}" STREQUAL "")
  set(TABLE "$ENV{TAVIK_MODEL_TABLE}")
endif()
# The install's own record of the folders it made (install_folders.cmake
# wrote it at the install's start), in the install, where the uninstall
# reads it.
set(record "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${OWNED}/install_folders.txt")
cmake_path(NORMAL_PATH record)

file(STRINGS "${TABLE}" rows REGEX "^[^#]")
set(offline "")
set(reasons "")
set(recorded "")
foreach(folder voiceprints embeddings)
  set(names "")
  set(whole TRUE)
  foreach(row IN LISTS rows)
    string(REPLACE "\t" ";" cells "${row}")
    list(LENGTH cells count)
    if(count LESS 4)
      continue()
    endif()
    list(GET cells 0 row_folder)
    if(NOT row_folder STREQUAL folder)
      continue()
    endif()
    list(GET cells 1 name)
    list(GET cells 3 size)
    list(APPEND names "${name}")
    set(size_built -1)
    if(EXISTS "${BUILT}/models/${folder}/${name}")
      file(SIZE "${BUILT}/models/${folder}/${name}" size_built)
    endif()
    if(NOT size_built EQUAL size)
      set(whole FALSE)
    endif()
  endforeach()
  if(names STREQUAL "")
    continue()
  endif()

  # The folders it makes go in the record, for the uninstall to take away once empty.
  foreach(made "${dest}/models/${folder}" "${dest}/models")
    list(FIND recorded "${made}" at)
    if(NOT EXISTS "${made}" AND at EQUAL -1)
      file(APPEND "${record}" "made ${made}\n")
      list(APPEND recorded "${made}")
    endif()
  endforeach()

  if(whole)
    set(copied "")
    foreach(name IN LISTS names)
      list(APPEND copied "${BUILT}/models/${folder}/${name}")
    endforeach()
    file(INSTALL DESTINATION "${bin}/models/${folder}" TYPE FILE FILES ${copied})
    continue()
  endif()
  if(NOT EXISTS "${FETCHER}")
    message(STATUS "models/${folder} was not installed: tavik-model-fetch is not built (${FETCHER}); "
                   "build it (scripts/run does), then install again")
    continue()
  endif()
  set(note "${BUILD_DIR}/install_models_offline_${folder}.txt")
  file(REMOVE "${note}")
  execute_process(COMMAND "${FETCHER}" "${folder}" --table "${TABLE}" --dest "${dest}" --offline-note "${note}"
                  RESULT_VARIABLE fetched)
  if(fetched EQUAL 0)
    foreach(name IN LISTS names)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dest}/models/${folder}/${name}")
    endforeach()
  elseif(EXISTS "${note}")
    # Read whole: file(STRINGS) would make the reason's semicolons list separators.
    file(READ "${note}" reason)
    string(REGEX REPLACE "(; check the network connection[^\n]*)?\n.*$" "" reason "${reason}")
    string(REPLACE ";" "," reason "${reason}")
    list(APPEND offline "models/${folder}")
    list(APPEND reasons "${reason}")
    file(REMOVE "${note}")
  else()
    message(STATUS "models/${folder} was not installed (why: the lines above); the installed Tavik starts without it, "
                   "and scripts/download-${folder}.sh --dest ${dest} fetches it later")
  endif()
endforeach()

if(offline)
  list(REMOVE_DUPLICATES reasons)
  list(JOIN reasons "; " why)
  list(JOIN offline " and " what)
  list(LENGTH offline count)
  if(count GREATER 1)
    set(were "were")
  else()
    set(were "was")
  endif()
  # One line, as the install's own lines are: a notice would be wrapped.
  message(STATUS "offline (${why}), so ${what} ${were} not installed; the installed Tavik starts without them, "
                 "and the install or scripts/download-<folder>.sh --dest ${dest} fetches them once the network is there")
endif()
