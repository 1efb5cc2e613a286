#pragma once
// Geometric checks on the speaker embeddings of voice clusters, for the two
// ways clustering goes wrong: one cluster holding two voices, and two
// clusters holding one voice. Embeddings are compared by their dot product
// (cosine for unit vectors); one of another length has similarity 0 with
// the rest but still counts in every pair count. A NaN similarity never
// passes a check and never wins a maximum.
//
// Thread contract: pure functions; any thread.

#include <cstddef>
#include <optional>
#include <vector>

#include "tavik/voiceprints/clustering.h"

namespace tavik::diarization {

// The similarity at which two voice centroids count as one voice: a split
// whose halves are this close is refused, and regrouping merges clusters
// whose voices are at least this close.
inline constexpr float SAME_VOICE_SIMILARITY = 0.55f;

// Two groups of positions into the embeddings, each ascending; every
// position is in exactly one.
struct ClusterSplit {
  std::vector<std::size_t> first;
  std::vector<std::size_t> second;
  bool operator==(const ClusterSplit&) const = default;
};

// Whether the embeddings of one cluster fall into two distinct voices:
// seeded by the least similar pair, assigned to the nearer of two
// centroids for at most 10 rounds, the split is returned only when each
// half holds 2 or more, each half's mean internal similarity reaches
// split_floor, the halves' mean cross similarity is at most separation +
// 0.05 (when a separation is given) and the halves' centroids are below
// SAME_VOICE_SIMILARITY apart. Fewer than 4 embeddings never split.
std::optional<ClusterSplit> split_mixed_cluster(const std::vector<voiceprints::Embedding>& embeddings,
                                                float split_floor, std::optional<float> separation);

// False when the embeddings split; otherwise true for fewer than two, else
// whether their mean internal similarity reaches floor.
bool is_single_voice(const std::vector<voiceprints::Embedding>& embeddings, float floor,
                     std::optional<float> separation);

// Whether two clusters' windows are one voice: true when b is empty or
// either holds fewer than two; otherwise whether their mean cross
// similarity reaches the mean of their internal similarities minus 0.15.
bool clusters_sound_alike(const std::vector<voiceprints::Embedding>& a, const std::vector<voiceprints::Embedding>& b);

// The largest mean cross similarity between two non-empty clusters of the
// list; none when fewer than two are non-empty.
std::optional<float> closest_cluster_similarity(const std::vector<std::vector<voiceprints::Embedding>>& clusters);

}  // namespace tavik::diarization
