#pragma once
// How loud a track's own audio is under each of its segments: the RMS level
// (dBFS, audio_levels.h) of the segment's span of the WAV the track was
// transcribed from. The repeat filter keeps, of lines alike, the one over
// the track's speech rather than one over room noise.
//
// Thread contract: synchronous, reads one WAV per call; any thread.

#include <filesystem>
#include <vector>

#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

// One level per segment of `track`, in segment order (a segment past the
// audio's end reads SILENT_DBFS); empty when the track's WAV, under
// `session_dir`, cannot be read.
std::vector<float> track_segment_levels(const TrackTranscript& track, const std::filesystem::path& session_dir);

}  // namespace tavik::transcript
