#include "manifest_paths.h"

#include "tavik/json/messages.h"

namespace tavik::recording {

bool is_session_relative_path(const std::filesystem::path& path) {
  if (path.has_root_path()) return false;
  for (const std::filesystem::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

std::string session_path_message(const std::filesystem::path& path) {
  return json::invalid_value_message(json::found_string(path.string()), "a relative path inside the session folder");
}

}  // namespace tavik::recording
