#pragma once
// File tests shared by the store's operations.

#include <filesystem>

namespace tavik::session_store {

// True when the path names a regular file, symbolic links followed; false
// when it is missing, something else, or cannot be examined.
inline bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace tavik::session_store
