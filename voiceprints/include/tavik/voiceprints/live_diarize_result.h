#pragma once
// What the live speaker naming learned about the system track while the
// recording ran, handed to the offline diarization when the recording
// stops: per chunk the speaker turns and the regions where voices overlap,
// and the speaker embeddings it already computed for turns. The offline
// pass then neither segments the system track again nor embeds those turns
// a second time. The live naming makes it; the finalize passes it along.
//
// Thread contract: a plain value; one owner at a time.

#include <compare>
#include <cstdint>
#include <map>
#include <vector>

#include "tavik/voiceprints/speaker_turns.h"

namespace tavik::voiceprints {

// Which turn an embedding belongs to: the chunk, the turn's start in that
// chunk's system file and the length of the audio embedded (ms).
struct TurnEmbeddingKey {
  std::uint32_t chunk_index = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t length_ms = 0;
  auto operator<=>(const TurnEmbeddingKey&) const = default;
};

using TurnEmbeddingCache = std::map<TurnEmbeddingKey, std::vector<float>>;

struct LiveDiarizeResult {
  // Chunk index to the turns of that chunk's system file, f64 seconds of
  // the file, in time order.
  std::map<std::uint32_t, std::vector<TurnSpan>> system_turns;
  // Chunk index to the regions of that file where several voices overlap.
  std::map<std::uint32_t, std::vector<TurnSpan>> system_overlaps;
  TurnEmbeddingCache embedding_cache;
  bool operator==(const LiveDiarizeResult&) const = default;
};

}  // namespace tavik::voiceprints
