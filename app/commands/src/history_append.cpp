#include "tavik/commands/history_append.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/commands/history_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;

AppError history_io_error(const fs::path& path, const base::IoError& error) {
  return AppError::io(fmt::format("{}: {}", path.string(), error.to_string()));
}

// The archive number of a file name ("0007.jsonl", "+7.jsonl"), or none.
std::optional<std::uint32_t> archive_number(std::string_view name) {
  constexpr std::string_view EXTENSION = ".jsonl";
  if (!name.ends_with(EXTENSION)) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - EXTENSION.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

fs::path archive_path(const fs::path& folder, std::uint64_t number) {
  return folder / fmt::format("{:04}.jsonl", number);
}

}  // namespace

std::vector<fs::path> list_history_archives(const fs::path& folder) {
  std::vector<std::uint32_t> numbers;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (auto number = archive_number(it->path().filename().string())) numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<fs::path> paths;
  paths.reserve(numbers.size());
  for (const std::uint32_t number : numbers) paths.push_back(archive_path(folder, number));
  return paths;
}

std::expected<void, AppError> rotate_history_file(const fs::path& folder) {
  const fs::path current = folder / "current.jsonl";
  std::error_code error;
  if (!fs::is_regular_file(current, error)) return {};
  std::uint64_t next = 1;
  if (const auto archives = list_history_archives(folder); !archives.empty()) {
    const auto number = archive_number(archives.front().filename().string());
    next = number ? std::uint64_t{*number} + 1 : 1;
  }
  const fs::path target = archive_path(folder, next);
  if (auto moved = syncsafe::syncsafe_rename(current, target); !moved) {
    return std::unexpected(history_io_error(current, moved.error()));
  }
  const auto archives = list_history_archives(folder);
  for (std::size_t i = HISTORY_ARCHIVES_KEPT; i < archives.size(); ++i) {
    if (auto removed = syncsafe::syncsafe_remove_file(archives[i]); !removed) {
      TAVIK_LOG_WARN(log_target::JSONL_STORE, "jsonl store: pruning {} failed: {}", archives[i].string(),
                     removed.error().to_string());
    }
  }
  return {};
}

std::expected<void, AppError> append_history_line(const fs::path& folder, std::string_view line) {
  if (auto made = syncsafe::syncsafe_create_dir_all(folder); !made) {
    return std::unexpected(history_io_error(folder, made.error()));
  }
  const fs::path path = folder / "current.jsonl";
  std::uint64_t grown = 0;
  {
    auto file = syncsafe::syncsafe_open_append(path);
    if (!file) return std::unexpected(history_io_error(path, file.error()));
    auto size = file->size();
    if (!size) return std::unexpected(history_io_error(path, size.error()));
    std::string bytes;
    if (*size > 0) {
      // A line cut short by a crash must not run into the new one.
      auto reader = syncsafe::syncsafe_open(path);
      if (!reader) return std::unexpected(history_io_error(path, reader.error()));
      if (auto sought = reader->seek(*size - 1); !sought)
        return std::unexpected(history_io_error(path, sought.error()));
      std::uint8_t last = 0;
      auto got = reader->read_some(std::span<std::uint8_t>(&last, 1));
      if (!got) return std::unexpected(history_io_error(path, got.error()));
      if (*got == 1 && last != '\n') bytes.push_back('\n');
    }
    bytes += line;
    bytes.push_back('\n');
    if (auto written = file->write_all(bytes); !written)
      return std::unexpected(history_io_error(path, written.error()));
    auto after = file->size();
    if (!after) return {};  // the line is written; only the rotation check is lost
    grown = *after;
  }
  if (grown >= HISTORY_ROTATE_BYTES) return rotate_history_file(folder);
  return {};
}

std::expected<void, AppError> append_workflow_history(const fs::path& profile, const WorkflowRunRecord& record) {
  auto line = serialize_workflow_run_line(record);
  if (!line) return std::unexpected(AppError::io(line.error().to_string()));
  std::string_view text = *line;
  while (text.ends_with('\n')) text.remove_suffix(1);
  return append_history_line(profile / WORKFLOW_HISTORY_FOLDER, text);
}

}  // namespace tavik::commands
