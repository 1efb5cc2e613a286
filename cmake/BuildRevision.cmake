# Run at every build (cmake -P): writes the revision this build is made from
# into a header, touching it only when the revision changes so nothing
# recompiles needlessly. Without git (a source tarball) it says "unknown".
# Only a checkout of these sources counts: sources unpacked inside some other
# repository must not report that repository's revision.
set(sha "unknown")
set(not_tagged 1)
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --show-toplevel
  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE top_failed ERROR_QUIET)
file(REAL_PATH "${SOURCE_DIR}" source_real)
if(NOT top_failed AND NOT top STREQUAL "")
  file(REAL_PATH "${top}" top_real)
endif()
if(NOT top_failed AND top_real STREQUAL source_real)
  execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE head_failed ERROR_QUIET)
  if(NOT head_failed AND NOT head STREQUAL "")
    set(sha "${head}")
    execute_process(COMMAND git -C "${SOURCE_DIR}" describe --exact-match --tags HEAD
      RESULT_VARIABLE not_tagged OUTPUT_QUIET ERROR_QUIET)
  endif()
endif()
if(not_tagged)
  set(tagged false)
else()
  set(tagged true)
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "#pragma once

namespace tavik::foundation {

// The revision of the sources this build was made from, and whether that
// revision is a tagged release.
inline constexpr const char* APP_BUILD_SHA = \"${sha}\";
inline constexpr bool APP_BUILD_TAGGED = ${tagged};

}  // namespace tavik::foundation
" @ONLY)
