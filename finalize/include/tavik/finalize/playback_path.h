#pragma once
// The one road to a session's compressed audio for playback: the media
// scheme that streams it to the page, session_has_playback_audio and the
// audio export all take meeting.opus through resolve_playback_path, which
// guarantees the file lies inside the profile's sessions folder, links
// resolved.
//
// Thread contract: any thread; reads file metadata only.

#include <filesystem>
#include <string_view>

#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/finalize_error.h"

namespace tavik::finalize {

// The canonical path of the session's meeting.opus. Every failure is
// Config: "invalid session id: {}" (the id is 1 to 255 ASCII letters,
// digits, "-", "." and "_", not starting with "."), "meeting.opus not
// found", "canonicalize playback path: {}", "canonicalize sessions root:
// {}", "playback path escapes the sessions directory (symlink?)".
FinalizeResult<std::filesystem::path> resolve_playback_path(const FinalizeContext& context,
                                                            std::string_view session_id);

}  // namespace tavik::finalize
