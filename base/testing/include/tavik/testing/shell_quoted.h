#pragma once
// Test helper: a word for a /bin/sh command line that the shell reads back
// exactly, whatever it holds (a space, an apostrophe, a $), as the paths
// of a checkout or a temporary folder may.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::testing {

inline std::string shell_quoted(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";  // close the quotes, an escaped apostrophe, open them again
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

inline std::string shell_quoted(const char* word) { return shell_quoted(std::string_view(word)); }
inline std::string shell_quoted(const std::string& word) { return shell_quoted(std::string_view(word)); }
inline std::string shell_quoted(const std::filesystem::path& path) { return shell_quoted(path.string()); }

}  // namespace tavik::testing
