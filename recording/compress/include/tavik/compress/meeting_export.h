#pragma once
// meeting.opus of a session: its chunks' tracks laid end to end in index
// order, each track levelled, microphone left and system audio right (the
// microphone alone for a phone-room recording), encoded at the given
// bitrate into a temporary file that then replaces meeting.opus: the name
// every writer's temporary has ("meeting.opus.tmp.<pid>.<n>"), held while
// it is written, so that no sweep takes it and the quit removes it
// (syncsafe/writer_temporary.h). An export its process left when it died
// leaves that file to the sweep of leftover temporaries.
//
// Each chunk's microphone track is the best one that can be read: its
// denoised file, else its echo-cancelled one, else the raw recording. A
// recorded file that exists but cannot be read is passed over with a
// warning, never taken as silence; a file that is simply missing counts as
// absent. An existing meeting.opus stays untouched until the rename, so
// readers see the old file or the new one.
//
// Thread contract: blocking; runs on the caller's thread; the session
// folder's lock is taken only for the rename.

#include <cstdint>
#include <filesystem>

#include "tavik/recording/manifest_record.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::compress {

// Returns the written file's size in bytes. Errors: "session directory not
// found: {}" when no chunk has any readable audio (nothing is written),
// the encoder's errors, and "io error at {meeting.opus}: {}" when the
// rename fails (the temporary file is removed).
session_store::RecordingResult<std::uint64_t> export_meeting_opus(const std::filesystem::path& session_folder,
                                                                  const recording::SessionManifest& manifest,
                                                                  std::uint32_t bitrate_kbps);

}  // namespace tavik::compress
