#pragma once
// The mark a wake leaves in a session's manifest: the recording segment
// that opened when the recording resumed after a system sleep gets the
// reason "system_sleep".
//
// Thread contract: any thread; the caller holds the active recording's
// lock so the recorder does not write the manifest meanwhile.

#include <filesystem>

#include "tavik/session_store/recording_error.h"

namespace tavik::recorder_services {

inline constexpr const char* SYSTEM_SLEEP_REASON = "system_sleep";

// Sets the reason of the last open segment (no stop time) to
// "system_sleep"; nothing is written when there is no open segment or it
// already has that reason. Errors: those of reading and writing the
// manifest.
session_store::RecordingResult<void> mark_post_sleep_segment(const std::filesystem::path& session_dir);

}  // namespace tavik::recorder_services
