/*
 * Finds the application's logs in a folder by name and deletes the oldest until the folder's total
 * fits its bound. keep_logs_within lists the folder afresh on each call, adds up what is there,
 * and reserves room for the current file's growth. Copies left by cuts weigh in the sum but are
 * not deleted here.
 */
#include "log_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

// Matches are candidates for deletion, so widening this pattern widens what may be removed. A copy
// such as "tavik-x.log.tmp.1" fails the ".log" ending.
bool is_our_log_name(std::string_view name) {
  return (name.starts_with("tavik-") && name.ends_with(".log")) || name.starts_with("tavik.log.");
}

bool is_cut_copy_name(std::string_view name) {
  return (name.starts_with("tavik-") && name.find(".log.tmp.") != std::string_view::npos) ||
         name.starts_with(".pending.tmp.");
}

std::vector<LogFileEntry> our_log_files(const std::filesystem::path& logs_dir) {
  std::vector<LogFileEntry> logs;
  std::error_code ec;
  std::filesystem::directory_iterator it(logs_dir, ec);
  if (ec) return logs;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return logs;
    const std::filesystem::path path = it->path();
    if (!is_our_log_name(path.filename().native())) continue;
    struct stat info {};
    // lstat does not follow links, so a symbolic link with a log's name is neither counted nor
    // removed.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    logs.push_back({.path = path, .bytes = static_cast<std::uint64_t>(info.st_size), .written = written});
  }
  return logs;
}

namespace {

// What the copies of cuts that ended with their process hold.
std::uint64_t cut_copies_bytes(const std::filesystem::path& logs_dir) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(logs_dir, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!is_cut_copy_name(it->path().filename().native())) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) bytes += static_cast<std::uint64_t>(info.st_size);
  }
  return bytes;
}

}  // namespace

void keep_logs_within(const std::filesystem::path& logs_dir, std::uint64_t total_bytes,
                      const std::filesystem::path& current, std::uint64_t current_most_bytes) {
  std::vector<LogFileEntry> logs = our_log_files(logs_dir);
  std::uint64_t current_bytes = 0;
  std::uint64_t others = cut_copies_bytes(logs_dir);
  // The comparison is by spelling, so `current` must be built on the same folder path as
  // `logs_dir`; otherwise the open file would be taken for an old one.
  for (const LogFileEntry& log : logs) (log.path == current ? current_bytes : others) += log.bytes;
  std::erase_if(logs, [&](const LogFileEntry& log) { return log.path == current; });
  std::ranges::sort(logs, [](const LogFileEntry& a, const LogFileEntry& b) {
    // The path settles equal times, so the order of deletion does not hang on the folder's listing
    // order.
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  // With a total of 100, a current file of 10 that may reach 50, and 70 in others, 120 is too
  // much. Dropping an oldest log of 30 leaves 40 + 50 = 90, and the loop stops.
  const std::uint64_t kept_for_current = std::max(current_bytes, current_most_bytes);
  for (const LogFileEntry& log : logs) {
    if (others + kept_for_current <= total_bytes) return;
    // A file that could not be removed keeps its bytes in the sum, so the next oldest is tried in
    // its place.
    if (syncsafe::syncsafe_remove_file(log.path)) others -= log.bytes;
  }
}

}  // namespace tavik::foundation
