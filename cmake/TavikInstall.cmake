# What `cmake --install build [--prefix DIR]` checks first, and how an
# install is taken away again.
#
# An install copies nothing unless every program it copies is built: a
# build made for one program alone (scripts/run's, an older one) would
# otherwise leave a prefix with the program but without its worker.
install(CODE "
  set(REQUIRED \"$<TARGET_FILE:tavik>;$<TARGET_FILE:tavik-llm>;${TAVIK_PROGRAM_RUNTIME_DIR}/.complete\")
  set(BUILD_DIR \"${PROJECT_BINARY_DIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_check.cmake\")")

# `cmake --build build --target uninstall` removes what the last install
# into its prefix put there, the runtime folder's copy included.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the installed Tavik")
