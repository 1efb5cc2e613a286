#include "tavik/commands/history_files.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

namespace {

constexpr std::string_view CURRENT_FILE = "current.jsonl";
constexpr std::string_view EXTENSION = ".jsonl";

// The digits of an older file's name ("12" of "12.jsonl"), or empty.
std::string_view number_of(std::string_view name) {
  if (!name.ends_with(EXTENSION)) return {};
  const std::string_view digits = name.substr(0, name.size() - EXTENSION.size());
  if (digits.empty()) return {};
  for (const char c : digits) {
    if (c < '0' || c > '9') return {};
  }
  return digits;
}

// Compares two digit strings by their value, whatever their length, so a
// number beyond 64 bits still sorts.
bool less_by_value(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  const std::string_view x = strip(a);
  const std::string_view y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size();
  if (x != y) return x < y;
  return a < b;  // "01" and "1" name the same number: keep a fixed order
}

template <class Record>
std::vector<Record> read_store(const std::filesystem::path& folder, std::size_t limit, std::size_t skip,
                               std::optional<Record> (*parse)(HistoryCursor&)) {
  std::vector<Record> result;
  if (limit == 0) return result;
  for (const std::filesystem::path& file : history_files_newest_first(folder)) {
    auto text = syncsafe::syncsafe_read_to_string(file);
    if (!text) continue;
    std::vector<Record> records;
    HistoryCursor cursor(*text);
    while (auto record = parse(cursor)) records.push_back(std::move(*record));
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (skip > 0) {
        --skip;
        continue;
      }
      result.push_back(std::move(*it));
      if (result.size() == limit) return result;
    }
  }
  return result;
}

}  // namespace

std::vector<std::filesystem::path> history_files_newest_first(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> numbered;
  bool has_current = false;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    const std::string name = it->path().filename().string();
    if (name == CURRENT_FILE) {
      has_current = true;
    } else if (!number_of(name).empty()) {
      numbered.push_back(name);
    }
  }
  std::sort(numbered.begin(), numbered.end(),
            [](const std::string& a, const std::string& b) { return less_by_value(number_of(b), number_of(a)); });
  if (has_current) files.push_back(folder / CURRENT_FILE);
  for (const std::string& name : numbered) files.push_back(folder / name);
  return files;
}

std::vector<WorkflowRunRecord> read_workflow_history(const std::filesystem::path& folder, std::size_t limit,
                                                     std::size_t skip) {
  return read_store<WorkflowRunRecord>(folder, limit, skip, &parse_workflow_run_line);
}

std::vector<HistoryEntry> read_integration_history(const std::filesystem::path& folder, std::size_t limit,
                                                   std::size_t skip) {
  return read_store<HistoryEntry>(folder, limit, skip, &parse_history_entry);
}

}  // namespace tavik::commands
