// Embedding the turns of one side, and the turn-based speaker-count
// estimate.

#include <algorithm>

#include "tavik/diarization/track_analysis.h"
#include "audio_units.h"
#include "tavik/diarization/voiced_span.h"
#include "tavik/voiceprints/speaker_count.h"

namespace tavik::diarization {

namespace {

constexpr std::uint32_t MIN_EMBED_MS = 500;
constexpr std::uint32_t LONG_TURN_MS = 1000;
constexpr std::size_t ENOUGH_LONG_TURNS = 8;

}  // namespace

// Fills in the embedding of each turn that is long enough, from the cache where it can and from
// the audio otherwise, and returns how many came from the cache. A skipped turn keeps whatever
// embedding it had, while a failed embed_span leaves it empty.
std::size_t embed_track_turns(TrackAnalysis& analysis, voiceprints::EmbeddingModel& model,
                              const voiceprints::TurnEmbeddingCache* cache) {
  const bool use_cache = cache != nullptr && !cache->empty();
  std::size_t hits = 0;
  for (TrackTurn& turn : analysis.turns) {
    if (saturating_sub(turn.end_ms, turn.start_ms) < MIN_EMBED_MS) continue;
    // A turn must name one of the analysis' files; one that does not has no
    // audio to embed.
    if (turn.file >= analysis.files.size()) continue;
    const TrackFile& file = analysis.files[turn.file];
    // The capped length is part of the cache key, so a cached vector is found only if it was
    // stored under the same cut length.
    const std::uint32_t length = std::min(saturating_sub(turn.end_ms, turn.start_ms), MAX_EMBED_MS);
    if (use_cache) {
      const auto found = cache->find({file.chunk_index, turn.start_ms, length});
      if (found != cache->end()) {
        turn.embedding = found->second;
        ++hits;
        continue;
      }
    }
    turn.embedding = embed_span(file.path, turn.start_ms, length, model);
  }
  return hits;
}

std::uint32_t estimate_track_speakers(const std::vector<TrackTurn>& turns) {
  std::vector<voiceprints::Embedding> long_turns;
  std::vector<voiceprints::Embedding> all;
  for (const TrackTurn& turn : turns) {
    if (!turn.embedding) continue;
    all.push_back(*turn.embedding);
    if (saturating_sub(turn.end_ms, turn.start_ms) >= LONG_TURN_MS) long_turns.push_back(*turn.embedding);
  }
  // Short turns are left out once there are enough long ones: with 8 long and 20 short turns the
  // estimate uses the 8, with 7 long and 20 short it uses all 27.
  const auto& chosen = long_turns.size() >= ENOUGH_LONG_TURNS ? long_turns : all;
  return static_cast<std::uint32_t>(voiceprints::estimate_speaker_count(chosen));
}

}  // namespace tavik::diarization
