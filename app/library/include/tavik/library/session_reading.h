#pragma once
// read_session: one session's full manifest and Markdown transcript, with
// which of its transcript and summary files exist.
//
// Thread contract: any thread; blocking file work (one session's files).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"

namespace tavik::library {

// The reply object: session_id (as given), manifest_json (the manifest as
// an object, chunks in ascending index order with repeated indexes dropped),
// transcript_md (null when transcript.md is not a file), has_dedup,
// has_transcript, has_summary, and, when given, state: where the session
// stands (recording_control/session_state.h), by which the page offers its
// actions. Errors: SessionNotFound when the folder is
// not a directory; VaultLocked when no content key is held and the folder's
// session key cannot be had; Recording with the reader's text when the
// manifest cannot be read; Io when transcript.md cannot be read or is not
// UTF-8. Writes nothing.
std::expected<std::string, foundation::AppError> read_session_command(
    const foundation::AppState& state, std::string_view session_id,
    std::optional<std::string_view> session_state = std::nullopt);

}  // namespace tavik::library
