/*
 * Reads the old history file whole, sorts its entries by time and hands them to the history store
 * in one call. An entry list that cannot be parsed ends in a rename, while a failure to read,
 * store or remove is returned as an error.
 */
#include "history_migration.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/commands/integration_history_store.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::migrations {

namespace fs = std::filesystem;
using foundation::AppError;

std::expected<void, AppError> migrate_integration_history_jsonl(const fs::path& profile) {
  const fs::path legacy = profile / LEGACY_INTEGRATION_HISTORY;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(legacy, ec);
  // symlink_status looks at the name itself, so a link is not followed. A missing file, a folder,
  // a link or a status that cannot be read ends the migration as done.
  if (ec || !fs::exists(status) || fs::is_directory(status) || fs::is_symlink(status)) return {};

  auto text = syncsafe::syncsafe_read(legacy);
  if (!text) return std::unexpected(AppError::io(fmt::format("{}: {}", legacy.string(), text.error().to_string())));
  auto entries = json::read<std::vector<commands::HistoryEntry>>(*text);
  if (!entries) {
    TAVIK_LOG_WARN("migrations", "migration: {} does not read as history ({}); kept as {}", legacy.string(),
                   entries.error().to_string(), UNREADABLE_INTEGRATION_HISTORY);
    if (auto moved = syncsafe::syncsafe_rename(legacy, profile / UNREADABLE_INTEGRATION_HISTORY); !moved) {
      return std::unexpected(AppError::io(moved.error().to_string()));
    }
    return {};
  }
  std::stable_sort(entries->begin(), entries->end(),
                   [](const auto& a, const auto& b) { return a.at_unix_seconds < b.at_unix_seconds; });
  TRY(commands::prepend_integration_history(profile, *entries));
  // Comes last because a failed prepend returns above and leaves the old file in place for the
  // next run.
  if (auto removed = syncsafe::syncsafe_remove_file(legacy); !removed) {
    return std::unexpected(AppError::io(removed.error().to_string()));
  }
  return {};
}

}  // namespace tavik::migrations
