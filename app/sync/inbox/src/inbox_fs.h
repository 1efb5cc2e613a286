#pragma once
// What the inbox asks the file system about a path: its kind without
// following a link, or whether it is a file or folder when links are
// followed. Private to the inbox.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "tavik/base/utf8.h"

namespace tavik::sync::inbox_fs {

enum class Kind { Missing, File, Folder, Link, Other };

inline Kind kind_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Kind::Missing;
  if (S_ISLNK(info.st_mode)) return Kind::Link;
  if (S_ISDIR(info.st_mode)) return Kind::Folder;
  if (S_ISREG(info.st_mode)) return Kind::File;
  return Kind::Other;
}

inline bool is_regular_file_followed(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

inline bool is_dir_followed(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

inline bool is_utf8(std::string_view name) { return base::is_valid_utf8(name); }

}  // namespace tavik::sync::inbox_fs
