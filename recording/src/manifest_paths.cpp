#include "manifest_paths.h"

#include <string>

#include "tavik/json/messages.h"

namespace tavik::recording {

bool is_session_relative_path(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text.empty()) return true;
  // Names written on another system may use either separator or a drive
  // prefix; both are judged here, whatever this system makes of them.
  if (text.front() == '/' || text.front() == '\\') return false;
  if (text.size() >= 2 && text[1] == ':') return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("/\\", start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (text.compare(start, stop - start, "..") == 0) return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

std::string session_path_message(const std::filesystem::path& path) {
  return json::invalid_value_message(json::found_string(path.string()), "a relative path inside the session folder");
}

}  // namespace tavik::recording
