# Stops an install before it copies anything when a file it would copy is
# not built. REQUIRED: the files; BUILD_DIR: the build they come from.
foreach(built IN LISTS REQUIRED)
  if(NOT EXISTS "${built}")
    message(FATAL_ERROR "${built} is not built, so nothing was installed: build it first "
                        "(cmake --build ${BUILD_DIR}, or scripts/run)")
  endif()
endforeach()
