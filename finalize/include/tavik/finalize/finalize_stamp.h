#pragma once
// The stamp that closes a finalized session's manifest: the session's live
// speaker naming is stopped and waited for, then finalized_at_unix_seconds
// is set (kept when already set), every open chunk and recording segment is
// closed, and each chunk's live echo-cancelled microphone file is removed.
// The tail of the cascade stamps before it reports "done"; the page stamps
// a session it re-transcribed and de-duplicated by hand through
// mark_session_complete.
//
// Thread contract: blocking (the live naming wait may take up to a minute);
// a finalize worker or a command's blocking thread, never the UI thread.

#include <filesystem>
#include <string_view>

#include "tavik/finalize/finalize_context.h"

namespace tavik::finalize {

// How long the stamp waits for the session's live speaker naming.
inline constexpr std::chrono::seconds LIVE_NAMES_DEADLINE{60};

// `manifest_path` is the session's manifest.json. A manifest that cannot
// be read is left as it is and, like a failed update, logged (WARN
// "finalize stamp for {folder} failed: {error}").
void stamp_finalized_manifest(const FinalizeContext& context, const std::filesystem::path& manifest_path);

// The body of the mark_session_complete command (the application's only
// stamp besides the cascade's tail): stamps the session when its
// manifest.json is a regular file, else does nothing. Never fails.
void mark_session_complete(const FinalizeContext& context, std::string_view session_id);

}  // namespace tavik::finalize
