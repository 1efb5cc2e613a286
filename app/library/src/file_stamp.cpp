/*
 * Turns one stat call into device, inode, size and nanosecond modification and change times; a
 * path that cannot be examined gives the stamp's default value, with no error.
 */
#include "tavik/library/file_stamp.h"

#include <sys/stat.h>

namespace tavik::library {

FileStamp file_stamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_size),
                   std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                   std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec};
}

}  // namespace tavik::library
