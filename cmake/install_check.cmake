# Stops an install before it copies anything when a file it would copy is
# not built. REQUIRED: the files; BUILD_DIR: the build they come from.
# The path and the command stand on indented lines, which CMake prints as
# they are: a long path or one with a space stays whole, ready to copy.
foreach(built IN LISTS REQUIRED)
  if(NOT EXISTS "${built}")
    message(FATAL_ERROR "nothing was installed: this file of the install is not built:\n"
                        "  ${built}\n"
                        "Build it first, with scripts/run or\n"
                        "  cmake --build \"${BUILD_DIR}\"")
  endif()
endforeach()
