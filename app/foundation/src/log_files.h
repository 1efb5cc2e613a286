#pragma once
// The log folder's files as the day log bounds them: which names are this
// application's logs, and the folder's logs kept within their total by
// dropping the oldest.
//
// Thread contract: any thread. The file operations may log (a retry that
// succeeded); the day file's sink, which calls them under its lock, keeps
// such lines out of its own file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"

namespace tavik::foundation {

// "tavik-*.log" and "tavik.log.*".
bool is_our_log_name(std::string_view name);
// "tavik-*.log.tmp.*": the copy a cut of the day's file wrote before it
// took the file's place, in earlier versions and for the moment of its
// rename; or ".pending.tmp.*", the stand-in for a cut's copy where the file
// system has no unnamed files. One left behind by a process that ended
// during its cut.
bool is_cut_copy_name(std::string_view name);

struct LogFileEntry {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  std::chrono::system_clock::time_point written;
};
// This application's log files in the folder, in no order; entries that
// cannot be read, and anything but plain files, are left out, and an
// unreadable folder has none.
std::vector<LogFileEntry> our_log_files(const std::filesystem::path& logs_dir);

// Deletes this application's log files in the folder, the least recently
// written first, until together they hold `total_bytes` or less, counting
// `current` (the day's open file, never deleted) at the most it may grow
// to, `current_most_bytes`, when it holds less: the total then holds
// while the day's file grows. The copies of cuts that ended with their
// process count too, until the start that may remove them. Every failure
// is ignored.
void keep_logs_within(const std::filesystem::path& logs_dir, std::uint64_t total_bytes,
                      const std::filesystem::path& current, std::uint64_t current_most_bytes);

}  // namespace tavik::foundation
