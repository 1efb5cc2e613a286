#include "log_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

bool is_our_log_name(std::string_view name) {
  return (name.starts_with("tavik-") && name.ends_with(".log")) || name.starts_with("tavik.log.");
}

base::IoResult<std::uint64_t> keep_last_lines(const std::filesystem::path& file, std::uint64_t keep_bytes,
                                              std::string_view first_line) {
  auto opened = syncsafe::syncsafe_open(file);
  if (!opened) return std::unexpected(opened.error());
  auto size = opened->size();
  if (!size) return std::unexpected(size.error());
  const std::uint64_t from = *size > keep_bytes ? *size - keep_bytes : 0;
  if (auto moved = opened->seek(from); !moved) return std::unexpected(moved.error());
  auto tail = opened->read_to_end();
  if (!tail) return std::unexpected(tail.error());
  // A cut inside a line drops what is left of that line.
  std::size_t kept_from = 0;
  if (from > 0) {
    const std::size_t end_of_cut_line = tail->find('\n');
    kept_from = end_of_cut_line == std::string::npos ? tail->size() : end_of_cut_line + 1;
  }
  std::string contents(first_line);
  contents.append(*tail, kept_from);
  // The log is not worth a flush to the disk of its own.
  if (auto written = syncsafe::syncsafe_write_atomic_before_flush(file, contents); !written) {
    return std::unexpected(written.error());
  }
  return contents.size();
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
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    logs.push_back({.path = path, .bytes = static_cast<std::uint64_t>(info.st_size), .written = written});
  }
  return logs;
}

void keep_logs_within(const std::filesystem::path& logs_dir, std::uint64_t total_bytes,
                      const std::filesystem::path& current) {
  std::vector<LogFileEntry> logs = our_log_files(logs_dir);
  std::uint64_t total = 0;
  for (const LogFileEntry& log : logs) total += log.bytes;
  std::erase_if(logs, [&](const LogFileEntry& log) { return log.path == current; });
  std::ranges::sort(logs, [](const LogFileEntry& a, const LogFileEntry& b) {
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  for (const LogFileEntry& log : logs) {
    if (total <= total_bytes) return;
    if (syncsafe::syncsafe_remove_file(log.path)) total -= log.bytes;
  }
}

}  // namespace tavik::foundation
