#pragma once
// Small routines the diarization, regrouping, sample and count code share:
// where one side's segments are in the transcript, the speaker embeddings
// of the microphone side's segments, the choice of sample windows from
// weighted candidates, and a few steps used inside larger algorithms.
// Index lists handed to these steps are checked: an index outside its list
// is skipped, never read.
//
// Thread contract: no state, no locks; any thread. embed_mic_segments runs
// the model it is given, which the caller holds (and locks) for the call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::diarization {

// A segment's place: positions (from 0) of its chunk in the chunk list, of
// its track in that chunk's track list (system tracks counted), and of the
// segment in that track.
struct SegmentPosition {
  std::size_t chunk = 0;
  std::size_t track = 0;
  std::size_t segment = 0;
  bool operator==(const SegmentPosition&) const = default;
};

// Every segment of the side's tracks (mic_side: every track not of kind
// system; else the system tracks), in transcript order.
std::vector<SegmentPosition> side_segment_positions(const std::vector<transcript::ChunkTranscript>& chunks,
                                                    bool mic_side);

struct SegmentEmbeddings {
  std::vector<SegmentPosition> positions;  // every microphone-side segment
  // (index into positions, embedding) for the segments that got one.
  std::vector<std::pair<std::size_t, voiceprints::Embedding>> embeddings;
};

// The microphone side's segments, and an embedding for each of at least
// 1200 ms over its first 8 s, read from the chunk's mic_aec file (else its
// mic file) when the manifest has the chunk, the file is a regular file and
// the audio is long and loud enough (embed_span's rules). Never fails.
SegmentEmbeddings embed_mic_segments(const std::vector<transcript::ChunkTranscript>& chunks,
                                     const std::vector<recording::ChunkManifest>& chunk_manifests,
                                     const std::filesystem::path& folder, voiceprints::EmbeddingModel& model);

// A candidate sample window: its weight (a loudness) and the audio it has.
struct WeightedWindow {
  float weight = 0.0f;
  std::uint32_t length_ms = 0;
};

struct WindowPick {
  std::size_t candidate = 0;
  std::uint32_t take_ms = 0;
  bool operator==(const WindowPick&) const = default;
};

// Picks windows up to target_ms: candidates ranked by min(length, 6000) ×
// weight (highest first, equal scores and NaN scores after, each in
// candidate order), each offering min(what is left, its length, 6000); an
// offer under 200 ms is passed over. Picks come back by candidate.
std::vector<WindowPick> pick_weighted_windows(std::span<const WeightedWindow> candidates, std::uint32_t target_ms);

// Copies of the vectors at the indexes, in index-list order.
std::vector<voiceprints::Embedding> clone_vectors_at(std::span<const std::size_t> indexes,
                                                     std::span<const voiceprints::Embedding> vectors);

// Walks `indexes` from `cursor`, past items without an embedding, and
// returns the next present one as (its index, a copy); `cursor` is left
// after it. `embedding_of(item)` gives an item's const
// std::optional<Embedding>&. Nothing once the indexes run out.
template <class Item, class EmbeddingOf>
std::optional<std::pair<std::size_t, voiceprints::Embedding>> next_present_embedding(
    std::span<const std::size_t> indexes, std::span<const Item> items, std::size_t& cursor, EmbeddingOf embedding_of) {
  while (cursor < indexes.size()) {
    const std::size_t index = indexes[cursor++];
    if (index >= items.size()) continue;
    const std::optional<voiceprints::Embedding>& embedding = std::invoke(embedding_of, items[index]);
    if (embedding) return std::pair{index, *embedding};
  }
  return std::nullopt;
}

// The speaker id of every segment that has one, over the tracks of the
// sides named (the microphone side, the system side), in transcript order.
struct SideSet {
  bool mic = false;
  bool system = false;
};
std::vector<std::uint32_t> track_speaker_ids(const std::vector<transcript::ChunkTranscript>& chunks, SideSet sides);

// One side's cluster assignments: one optional cluster number per turn.
struct SideAssignments {
  bool mic_side = false;
  std::span<const std::optional<std::uint32_t>> clusters;
};

// Over the sides of the wanted kind in order, and their present cluster
// numbers in order, the map's value of each number the map holds.
template <class Map>
std::vector<typename Map::mapped_type> mapped_speaker_values(std::span<const SideAssignments> sides, bool mic_side,
                                                             const Map& map) {
  std::vector<typename Map::mapped_type> values;
  for (const SideAssignments& side : sides) {
    if (side.mic_side != mic_side) continue;
    for (const std::optional<std::uint32_t>& cluster : side.clusters) {
      if (!cluster) continue;
      if (const auto found = map.find(*cluster); found != map.end()) values.push_back(found->second);
    }
  }
  return values;
}

}  // namespace tavik::diarization
