#pragma once
// Where one speaker cluster of a finished session talks, as audio: every
// segment the transcript gives to the cluster, narrowed to the cluster's
// sample windows of the manifest, with how much voiced speech it holds,
// plus the segments of every other speaker. Voiceprint matching and the
// sample clips (cluster_clips.h) build on it. Only reads the session.
//
// Times named on the "timeline" are milliseconds of the session audio
// timeline (chunk time + the chunk's start); sums saturate at the largest
// u32 instead of wrapping.
//
// Thread contract: any thread; blocking file work; no locks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tavik/diarization/diarize_error.h"

namespace tavik::diarization {

// One usable segment of the cluster.
struct ClusterTurn {
  std::filesystem::path wav_path;    // the chunk file of the segment's track, inside the session folder
  std::string text;                  // the segment's text
  std::uint32_t file_offset_ms = 0;  // the usable window's start in that file
  std::uint32_t start_ms = 0;        // the usable window's start on the timeline
  std::uint32_t usable_ms = 0;       // the usable window's length, 200 or more
  std::uint32_t voiced_ms = 0;       // the voiced audio voiced_span_audio keeps of it, 200 or more
  float loudness = 0.0f;             // that audio's RMS / 32768
  float speech_gate = 0.0f;          // the file's speech gate (wav_speech_floor)
  bool operator==(const ClusterTurn&) const = default;
};

// A segment of another speaker on the timeline.
struct OtherSpan {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool operator==(const OtherSpan&) const = default;
};

struct ClusterTurns {
  std::vector<ClusterTurn> turns;   // transcript order
  std::vector<OtherSpan> others;    // transcript order
};

// Reads manifest.json and the best transcript (transcript.json when there
// is no dedup copy). Errors: Io when either cannot be read (a missing
// transcript included), Config "parse manifest: …" or "parse transcript: …".
// Every other problem (no manifest chunk, no file for the track, a window
// without enough speech) only leaves the segment or track out; a track
// whose file is not a regular file inside the session contributes neither
// turns nor other spans.
DiarizeResult<ClusterTurns> collect_cluster_turns(const std::filesystem::path& session_folder,
                                                  std::uint32_t cluster_id);

}  // namespace tavik::diarization
