/*
 * Keeps a profile's integration history as one JSON object per line, adding single entries through
 * append_history_line and batches at the front by rewriting the file. Both writers serialize
 * before they take one shared mutex, so an entry that cannot be written as JSON fails before the
 * file is touched. The mutex covers the whole read and rewrite of a prepend, which keeps an append
 * from another thread from being lost in between.
 */
#include "tavik/commands/integration_history_store.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "tavik/base/try.h"
#include "tavik/commands/history_append.h"
#include "tavik/commands/history_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;

AppError io_error(const fs::path& path, const base::IoError& error) {
  return AppError::io(fmt::format("{}: {}", path.string(), error.to_string()));
}

// Accepts LF and CRLF endings, drops blank lines and keeps a last line that has no newline:
// "a\r\n\nb" gives "a" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::mutex& integration_history_lock() {
  static std::mutex lock;
  return lock;
}

fs::path integration_history_current(const fs::path& profile) {
  return profile / INTEGRATION_HISTORY_FOLDER / "current.jsonl";
}

std::expected<std::string, AppError> integration_history_line(const HistoryEntry& entry) {
  auto line = json::write(entry);
  if (!line) return std::unexpected(AppError::io(line.error().to_string()));
  return std::move(*line);
}

std::expected<void, AppError> append_integration_history(const fs::path& profile, const HistoryEntry& entry) {
  const std::string line = TRY(integration_history_line(entry));
  const std::lock_guard lock(integration_history_lock());
  return append_history_line(integration_history_current(profile).parent_path(), line);
}

std::expected<void, AppError> prepend_integration_history(const fs::path& profile,
                                                          std::span<const HistoryEntry> entries) {
  if (entries.empty()) return {};
  std::string text;
  // Counts the old lines to drop, so that prepending entries the file already holds does not
  // double them. A count, unlike a set, keeps real duplicates: prepending A to a file of A, A, B
  // drops one A and gives A, A, B. Lines match by exact text only.
  std::map<std::string, std::size_t> to_skip;
  for (const HistoryEntry& entry : entries) {
    std::string line = TRY(integration_history_line(entry));
    text += line;
    text.push_back('\n');
    ++to_skip[std::move(line)];
  }
  const fs::path path = integration_history_current(profile);
  const std::lock_guard lock(integration_history_lock());
  std::string current;
  if (auto read = syncsafe::syncsafe_read(path)) {
    // Only a missing file counts as empty history. After any other read failure the rewrite below
    // would replace the old entries with the new ones alone.
    current = std::move(*read);
  } else if (!read.error().is(std::errc::no_such_file_or_directory)) {
    return std::unexpected(io_error(path, read.error()));
  }
  for (std::string& line : split_lines(current)) {
    if (auto it = to_skip.find(line); it != to_skip.end() && it->second > 0) {
      --it->second;
      continue;
    }
    text += line;
    text.push_back('\n');
  }
  if (auto made = syncsafe::syncsafe_create_dir_all(path.parent_path()); !made) {
    return std::unexpected(io_error(path.parent_path(), made.error()));
  }
  if (auto written = syncsafe::syncsafe_write_atomic(path, text); !written) {
    return std::unexpected(io_error(path, written.error()));
  }
  return {};
}

}  // namespace tavik::commands
