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

void keep_logs_within(const std::filesystem::path& logs_dir, std::uint64_t total_bytes,
                      const std::filesystem::path& current) {
  struct LogFile {
    std::filesystem::path path;
    std::uint64_t bytes;
    timespec written;
  };
  std::vector<LogFile> logs;
  std::uint64_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(logs_dir, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path path = it->path();
    if (!is_our_log_name(path.filename().native())) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto bytes = static_cast<std::uint64_t>(info.st_size);
    total += bytes;
    if (path != current) logs.push_back({path, bytes, info.st_mtim});
  }
  std::ranges::sort(logs, [](const LogFile& a, const LogFile& b) {
    if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
    if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
    return a.path < b.path;
  });
  for (const LogFile& log : logs) {
    if (total <= total_bytes) return;
    if (syncsafe::syncsafe_remove_file(log.path)) total -= log.bytes;
  }
}

}  // namespace tavik::foundation
