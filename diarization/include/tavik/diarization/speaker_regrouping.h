#pragma once
// Which speaker turns of one track belong to the same voice. Stage one
// clusters the turn embeddings (k-means with a chosen count, an anchor
// voice pulling its clusters together, unembedded turns taking their
// nearest neighbour's cluster). Stage two, when stage one found two
// clusters or more, listens to the audio again: it splits clusters whose
// cleanest speech holds two voices, then builds one voice embedding per
// cluster from up to 30 s of its speech and merges clusters that sound
// alike, never below the caller's merge floor.
//
// Thread contract: runs on the diarization's thread and blocks it; the
// model is the caller's, held exclusively for the call. No locks. Logs
// under "commands::voiceprints".

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tavik/diarization/track_analysis.h"
#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::diarization {

struct RegroupOptions {
  // The speaker count asked for (0: the engine's estimate); none: the
  // turn-based estimate decides.
  std::optional<std::uint32_t> expected;
  // Merging stops when this many clusters remain; 0 counts as 1.
  std::uint32_t merge_floor = 1;
  // A voice known to be on the track (the local person on the system
  // track): clusters matching it at the voiceprint threshold become one.
  std::optional<voiceprints::Embedding> anchor;
  // The least mean similarity each half of a split must keep
  // (split_floor_for_tolerance).
  float split_floor = 0.0f;
};

struct RegroupResult {
  // One per turn, in turn order: every turn labelled, or none when no turn
  // carries an embedding.
  std::vector<std::optional<std::uint32_t>> labels;
  std::uint32_t speaker_count = 0;  // highest label + 1; 0 without labels
  bool operator==(const RegroupResult&) const = default;
};

// The split floor of the voice_match_tolerance setting (a percentage):
// (100 − min(tolerance, 100)) / 100; tolerance 0 gives 1, 100 or more 0.
float split_floor_for_tolerance(std::uint8_t voice_match_tolerance);

// Never fails: audio that cannot be read and encoder failures only leave a
// cluster fewer windows or no voice embedding. Adds the wall time of stage
// two to `elapsed`. Logs INFO when a cluster carried a second voice, when
// splits made new clusters, and when the count found differs from the
// count asked for.
RegroupResult regroup_speakers(const TrackAnalysis& analysis, const RegroupOptions& options,
                               voiceprints::EmbeddingModel& model, std::chrono::nanoseconds& elapsed);

}  // namespace tavik::diarization
