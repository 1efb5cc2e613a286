#pragma once
// The identity of one file as stat gives it (device, inode, size and the
// two change times): caches of session-derived data keep it beside what
// they derived, and derive again only when it differs.
//
// Thread contract: pure apart from the stat; any thread.

#include <cstdint>
#include <string>

namespace tavik::library {

// All zero (size -1) when the file is missing.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Links followed.
FileStamp file_stamp(const std::string& path);

}  // namespace tavik::library
