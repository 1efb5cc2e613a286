#pragma once
// The hand-over from session diarization's grouping stage to its
// write-back: what was decided per side, before anything is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavik/diarization/session_diarization.h"
#include "tavik/diarization/track_analysis.h"
#include "tavik/recording/manifest_values.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::diarization {

// One analysed side and the cluster each of its turns went to.
struct TrackRecord {
  bool mic = false;
  TrackAnalysis analysis;
  std::vector<std::optional<std::uint32_t>> assignments;  // one per turn
};

enum class CountSide : std::uint8_t { None, System, Mic };

struct DiarizeGrouping {
  std::vector<SideSpeakers> targets;
  std::vector<std::pair<std::uint32_t, recording::Side>> sides;  // the new clusters, in order
  std::vector<TrackRecord> records;                              // the full path's only
  std::set<std::uint32_t> kept;                                  // ids of the side left alone
  std::optional<CountSource> count_source;
  std::optional<std::uint32_t> requested_count;
  CountSide count_side = CountSide::None;
  std::optional<voiceprints::EmbeddingModel> model;
  float split_floor = 0.0f;
  std::uint32_t segments_seen = 0;
  std::filesystem::path folder;
  std::filesystem::path transcript_path;
  std::string transcript_text;
  transcript::SessionTranscript transcript;
  bool full_path = false;
};

// The write-back: transcript, manifest, speakers.json, a new run, the
// mixed-voice check. A grouping without a model loads one first; when it
// will not load the call fails with Config "voiceprint model: {}" and
// writes nothing. Runs under the speaker-embedding model lock.
DiarizeResult<DiarizeOutcome> write_diarization(DiarizeGrouping grouping, const std::string& session_id);

// The outcome of a run that wrote nothing.
DiarizeOutcome empty_outcome(std::uint32_t segments_seen);

}  // namespace tavik::diarization
