#pragma once
// Loading a profile record file (tags, contacts): an absent file is the
// record's empty value, a read failure an Io error, a parse failure a
// Config error naming the file.

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

template <class Record>
std::expected<Record, foundation::AppError> load_profile_file(const std::filesystem::path& path,
                                                              json::Result<Record> (*parse)(std::string_view)) {
  std::error_code error;
  // A folder, a missing file or one whose metadata cannot be read all count
  // as no file yet.
  if (!std::filesystem::is_regular_file(path, error)) return Record{};
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(foundation::io_error_from(bytes.error()));
  auto record = parse(*bytes);
  if (!record) {
    return std::unexpected(
        foundation::AppError::config(fmt::format("parse {}: {}", path.string(), record.error().to_string())));
  }
  return std::move(*record);
}

}  // namespace tavik::commands
