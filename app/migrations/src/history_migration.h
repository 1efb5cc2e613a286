#pragma once
// Moves the single-file integration history, integration_history.json (a
// JSON array of entries, each an object or a nine-value array), into the
// JSON-lines store, oldest first (stable on equal times), then removes the
// file.
//
// A retry after an interruption never loses what the store holds: the
// legacy entries are put in front of the store's current file in one atomic
// replacement under the appender's lock, and that file's own lines stay
// less one copy of each legacy line (what the interrupted run already
// wrote). A legacy file that does not read as history is kept aside as
// integration_history.json.unreadable and the migration succeeds, so it is
// not retried forever and nothing is deleted.
//
// Thread contract: any thread (the runner's).

#include <expected>
#include <filesystem>
#include <string_view>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

inline constexpr std::string_view LEGACY_INTEGRATION_HISTORY = "integration_history.json";
inline constexpr std::string_view UNREADABLE_INTEGRATION_HISTORY = "integration_history.json.unreadable";

std::expected<void, foundation::AppError> migrate_integration_history_jsonl(const std::filesystem::path& profile);

}  // namespace tavik::migrations
