# Run at build time (cmake -P): writes the page's design-token stylesheet
# into a source file as bytes, so the back end can show the built-in tokens
# in a new profile's default theme. Without the stylesheet (a build without
# the web UI) the text is empty.
# The policies of the CMake the project requires: without them a script
# run with -P warns (CMP0053) and prints the whole text it configures.
cmake_policy(VERSION 3.25)
set(bytes "")
if(EXISTS "${INPUT}")
  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "// Generated from the page's design-token stylesheet; do not edit.
#include <string_view>

namespace tavik::commands {

namespace {
constexpr char STYLESHEET[] = {@bytes@ '\\0'};
}  // namespace

std::string_view builtin_stylesheet() { return std::string_view(STYLESHEET, sizeof STYLESHEET - 1); }

}  // namespace tavik::commands
" @ONLY)
