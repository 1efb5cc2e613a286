#pragma once
// The page's two cuts of a finished session: truncate (everything after a
// point goes) and split (what follows a point becomes a session of its
// own). The cutting itself, its checks and the rewriting of the session's
// files belong to the session editing code, which plugs in through
// SessionEditHooks; these bodies run it, have the integrity check look
// over every session it touched, tell the library, and give the edit's
// record as the page reads it.
//
// Thread contract: a command task; the hooks run on the caller's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/library/library_events.h"

namespace tavik::library {

struct TruncateResult {
  std::uint64_t chunks_removed = 0;
  std::uint64_t chunks_kept = 0;
  std::int64_t duration_seconds = 0;
  // Line-log files that could not be cut to the kept range and stayed whole.
  std::vector<std::string> untrimmed_logs;
};
const json::Record<TruncateResult>& json_record(json::Tag<TruncateResult>);

struct SplitResult {
  std::string new_session_id;
  std::uint64_t chunks_moved = 0;
  std::uint64_t chunks_kept = 0;
  std::vector<std::string> untrimmed_logs;
};
const json::Record<SplitResult>& json_record(json::Tag<SplitResult>);

// What the session editing code supplies. An edit checks the vault, the
// id and the cut point itself ("Cut point is before the first chunk —
// nothing would be left", "Nothing recorded after that point").
struct SessionEditHooks {
  std::function<std::expected<TruncateResult, foundation::AppError>(std::string_view session_id, std::uint64_t cut_ms)>
      truncate_after;
  std::function<std::expected<SplitResult, foundation::AppError>(std::string_view session_id, std::uint64_t cut_ms)>
      split_at;
  // Checks and repairs a session's derived files after an edit; what it
  // finds is its own to log.
  std::function<void(std::string_view session_id)> check_integrity;
  // The folder of a session id. With it, a cut that succeeded removes the
  // cut session's live speaker overlays, whose times no longer match its
  // audio.
  std::function<std::filesystem::path(std::string_view session_id)> session_dir;
};

inline constexpr std::string_view EDITING_UNAVAILABLE_TEXT = "cutting sessions is not available in this build";

// The record as JSON text; after a successful edit "library:changed"
// finalized for the session (and then for the new one of a split). A
// failed edit is its own error, with no check and no event. Without the
// hook: Config EDITING_UNAVAILABLE_TEXT.
std::expected<std::string, foundation::AppError> truncate_session_command(const SessionEditHooks& hooks,
                                                                          const EventSender& send,
                                                                          std::string_view session_id,
                                                                          std::uint64_t cut_ms);
std::expected<std::string, foundation::AppError> split_session_command(const SessionEditHooks& hooks,
                                                                       const EventSender& send,
                                                                       std::string_view session_id,
                                                                       std::uint64_t cut_ms);

}  // namespace tavik::library
