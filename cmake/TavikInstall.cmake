# What `cmake --install build [--prefix DIR]` checks first, and how an
# install is taken away again.

# Where the install puts its files, relative to the prefix. The runtime
# folder's copy lies in Tavik's own folder of the library folder, whose
# whole tree is Tavik's: lib/tavik, or lib/x86_64-linux-gnu/tavik in a
# build configured for the prefix /usr (GNUInstallDirs' Debian layout).
include(GNUInstallDirs)
set(TAVIK_INSTALL_OWN_LIBDIR "${CMAKE_INSTALL_LIBDIR}/tavik")
set(TAVIK_INSTALL_RUNTIME_DIR "${TAVIK_INSTALL_OWN_LIBDIR}/runtime")
set(TAVIK_INSTALL_DESKTOP_DIR "${CMAKE_INSTALL_DATADIR}/applications")
set(TAVIK_INSTALL_ICON_DIR "${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps")
set(TAVIK_INSTALL_FOLDERS
  "${CMAKE_INSTALL_BINDIR}" "${TAVIK_INSTALL_RUNTIME_DIR}" "${TAVIK_INSTALL_DESKTOP_DIR}" "${TAVIK_INSTALL_ICON_DIR}"
  "${CMAKE_INSTALL_DOCDIR}")

# An install copies nothing unless every program it copies is built: a
# build made for one program alone (scripts/run's, an older one) would
# otherwise leave a prefix with the program but without its worker. It then
# notes the folders it is about to make, for the uninstall.
install(CODE "
  set(REQUIRED \"$<TARGET_FILE:tavik>;$<TARGET_FILE:tavik-llm>;${TAVIK_PROGRAM_RUNTIME_DIR}/.complete\")
  set(BUILD_DIR \"${PROJECT_BINARY_DIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_check.cmake\")
  set(FOLDERS \"${TAVIK_INSTALL_FOLDERS}\")
  set(OWNED \"${TAVIK_INSTALL_OWN_LIBDIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_folders.cmake\")")

# Its last step, after every other directory's rules: the list of the
# files it put there, beside the record of its folders, in the install.
function(tavik_install_records)
  install(CODE "
    set(OWNED \"${TAVIK_INSTALL_OWN_LIBDIR}\")
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install_records.cmake\")")
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL tavik_install_records)

# `cmake --build build --target uninstall` removes what the last install
# from this build put there, the runtime folder's copy included, with the
# folders it made, as the records in that install list them; it needs the
# rights the install had.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the installed Tavik"
  VERBATIM)
