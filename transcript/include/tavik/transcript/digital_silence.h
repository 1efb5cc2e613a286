#pragma once
// Segments over digital silence. A recogniser writes words over audio that
// holds no sound at all: a system track while nothing plays, a muted or dead
// microphone. Such words were never said; kept, they also pass for the
// partners the cross-track dedup compares with, and the repeat rules then
// take real lines with them. A segment whose span on its own track's audio
// has only zero samples is dropped, on every track.
//
// Thread contract: synchronous, no state between calls; any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

// True when the samples are there and every one is zero.
bool is_digital_silence(std::span<const std::int16_t> samples);

// Removes, from every track, the segments whose [start_ms, end_ms) holds
// only zero samples of the track's WAV; returns how many it removed. A span
// that lies past the audio's end or is empty is left alone (nothing says it
// is silent), and so is every segment of a track whose WAV cannot be read.
std::size_t drop_segments_over_digital_silence(SessionTranscript& transcript, const std::filesystem::path& session_dir);

}  // namespace tavik::transcript
