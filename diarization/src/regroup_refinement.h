#pragma once
// The second stage of speaker regrouping: listening again to each
// cluster's speech to split clusters holding two voices and to merge
// clusters holding one.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cluster_spans.h"
#include "tavik/diarization/track_analysis.h"
#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::diarization {

using Labels = std::vector<std::optional<std::uint32_t>>;

// A cluster's split windows: (turn position, embedding of about 3 s).
using ClusterWindows = std::map<std::uint32_t, std::vector<std::pair<std::size_t, voiceprints::Embedding>>>;

// Up to 32 windows per cluster, cut from its 24 best isolated spans of 1 s
// or more; every cluster of the map gets an entry.
ClusterWindows split_windows(const SpanMap& spans, voiceprints::EmbeddingModel& model);

// Splits every cluster whose windows hold two voices, again and again on
// the half that stays: the turns of the half that moves take the next new
// cluster number (a turn with windows in both halves moves). Returns the
// next new cluster number after the splits.
std::uint32_t split_fused_clusters(const ClusterWindows& windows, Labels& labels, float split_floor,
                                   std::uint32_t next_cluster);

// A cluster with a voice embedding, as merging sees it.
struct MergeEntry {
  voiceprints::Embedding voice;
  std::uint32_t cluster = 0;
  std::vector<voiceprints::Embedding> windows;  // empty when fewer than two were made
};

// The clusters (ascending) whose speech gives a voice embedding: up to 30 s
// of it, isolated spans first.
std::vector<MergeEntry> voice_entries(const SpanMap& spans, voiceprints::EmbeddingModel& model);

// Merges the most similar pair that sounds alike (voices 0.55 or more apart
// and clusters_sound_alike), again and again while more than `floor`
// entries remain. Returns each entry cluster's surviving cluster number.
std::map<std::uint32_t, std::uint32_t> merge_sound_alike(std::vector<MergeEntry> entries, std::uint32_t floor);

}  // namespace tavik::diarization
