#pragma once
// Cross-track dedup of a finished session's transcript. The microphone
// also hears the loudspeakers, so the far side's words stand on both
// tracks; and a recogniser that works on overlapping windows repeats the
// last words of a segment at the start of the next. Per chunk this removes
// repeated lead-ins within each track, narrows every segment to the speech
// in its audio, drops backchannel-only segments, and drops a segment whose
// text stands at the same time on the other track while its own audio is
// quiet (the bleed copy). When both copies are quiet the louder one stays
// (the system copy on equal levels): a sentence is never lost entirely.
//
// Thread contract: runs on the caller's thread; the input is only read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::transcript {

struct DedupConfig {
  float similarity_threshold = 0.6f;  // text_similarity of one speech heard twice
  float mic_ceiling_dbfs = -35.0f;    // a matched microphone copy at or below this is bleed
  float system_ceiling_dbfs = -35.0f;
  std::uint32_t window_ms = 500;  // tolerance of every time test
  bool drop_backchannels = true;
  bool operator==(const DedupConfig&) const = default;
};

struct DedupOutcome {
  SessionTranscript transcript;
  std::uint64_t segments_dropped = 0;
  std::uint64_t segments_kept = 0;
  std::uint64_t segments_trimmed = 0;
  DedupConfig config;
};

// Fails only when a WAV of a chunk with segments on both tracks cannot be
// read (the error names the file); the caller then writes nothing.
std::expected<DedupOutcome, WavIoError> dedup_tracks(const SessionTranscript& transcript,
                                                     const std::filesystem::path& session_dir,
                                                     const DedupConfig& config);

// Removes from each segment the words that repeat the end of the segment
// before it (starting within `window_ms` of its end), or the whole
// segment when it is nothing but that repeat.
std::vector<Segment> trim_repeated_lead_in(std::vector<Segment> segments, std::uint32_t window_ms,
                                           std::uint64_t& dropped);

// Moves each segment's bounds onto the speech in its audio (speech_bounds).
std::vector<Segment> snap_segments_to_speech(std::vector<Segment> segments, const WavAudio& audio,
                                             std::uint64_t& trimmed);

}  // namespace tavik::transcript
