#pragma once
// What the live pipeline heard in a session, for the page: the final lines
// of the session's live transcript file. Read-only; plain or sealed files.
//
// Thread contract: any thread; reads files and takes no lock of the
// recording control (a line appended meanwhile may or may not be read).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"

namespace tavik::recording_control {

// read_live_transcript: a JSON array of {"track","start_ms","end_ms","text"}
// for every final line in file order ("system" for the system track, "mic"
// otherwise); [] when the session has no live transcript file. Error:
// Config "read live transcript: " and the reader's error.
std::expected<std::string, foundation::AppError> read_live_transcript(const std::filesystem::path& profile_dir,
                                                                      std::string_view session_id);

}  // namespace tavik::recording_control
