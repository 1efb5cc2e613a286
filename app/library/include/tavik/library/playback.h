#pragma once
// What the page needs to play a finished session's compressed audio: the
// session's meeting.opus, found only through the playback path check, and
// the address under which the media server streams it.
//
//   if (session_has_playback_audio(state, id)) page plays playback_url(server.base_url(), id);
//
// Thread contract: any thread; a few metadata look-ups, nothing opened.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"

namespace tavik::library {

// The canonical path of the session's meeting.opus; the id must be 1 to
// 255 of A-Z a-z 0-9 . _ - not starting with ".", and the file must exist
// and lie inside the profile's sessions folder, links resolved. Errors:
// Config, with the playback path check's text ("meeting.opus not found"...).
std::expected<std::filesystem::path, foundation::AppError> playback_path(const std::filesystem::path& profile,
                                                                         std::string_view session_id);

// True when the vault is open (a content key is held) and playback_path
// finds the file. Every failure is false.
bool session_has_playback_audio(const std::filesystem::path& profile, std::string_view session_id);

// base (no trailing "/") + "/session/" + the id as given + "/meeting".
std::string playback_url(std::string_view base, std::string_view session_id);

}  // namespace tavik::library
