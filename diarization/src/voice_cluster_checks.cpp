/*
 * Judges from voice embeddings whether a cluster holds one speaker or two, and whether two
 * clusters sound like the same one. The central step is split_mixed_cluster, a two-way clustering
 * whose result is dropped unless both halves are large enough, alike within and apart from each
 * other. is_single_voice takes a successful split as proof of a mixed cluster and otherwise
 * measures the cluster as a whole.
 */
#include "tavik/diarization/voice_cluster_checks.h"

#include <limits>

#include "embedding_means.h"
#include "tavik/diarization/speaker_segments.h"

namespace tavik::diarization {

namespace {

constexpr std::size_t MIN_SPLIT_SIZE = 4;
constexpr std::size_t MIN_HALF = 2;
constexpr int MAX_ROUNDS = 10;
constexpr float SEPARATION_SLACK = 0.05f;
constexpr float SOUND_ALIKE_SLACK = 0.15f;

// The least similar pair, the first met among equal minima; (0, 1) when no
// similarity compares below the largest finite float.
std::pair<std::size_t, std::size_t> seed_pair(std::span<const Embedding> embeddings) {
  std::pair<std::size_t, std::size_t> seeds{0, 1};
  float least = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    for (std::size_t j = i + 1; j < embeddings.size(); ++j) {
      const float similarity = voiceprints::dot_product(embeddings[i], embeddings[j]);
      if (similarity < least) {
        least = similarity;
        seeds = {i, j};
      }
    }
  }
  return seeds;
}

// A missing mean fails, and so does NaN, since it compares false.
bool reaches(std::optional<float> mean, float floor) { return mean && *mean >= floor; }

}  // namespace

std::optional<ClusterSplit> split_mixed_cluster(const std::vector<Embedding>& embeddings, float split_floor,
                                                std::optional<float> separation) {
  const std::size_t n = embeddings.size();
  if (n < MIN_SPLIT_SIZE) return std::nullopt;
  const auto [seed_a, seed_b] = seed_pair(embeddings);
  Embedding a = embeddings[seed_a];
  Embedding b = embeddings[seed_b];

  std::vector<std::uint8_t> assignment(n, 0);
  std::vector<std::uint8_t> previous;
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      // An embedding equally close to both centres goes to the first half.
      assignment[k] = voiceprints::dot_product(embeddings[k], b) > voiceprints::dot_product(embeddings[k], a) ? 1 : 0;
    }
    // previous is empty at first, so the first round never ends the loop; later, an unchanged
    // assignment would only give the same centroids again.
    if (assignment == previous) break;
    previous = assignment;
    auto next_a = half_centroid(embeddings, assignment, 0);
    auto next_b = half_centroid(embeddings, assignment, 1);
    if (!next_a || !next_b) return std::nullopt;
    a = std::move(*next_a);
    b = std::move(*next_b);
  }

  ClusterSplit split;
  for (std::size_t k = 0; k < n; ++k) (assignment[k] == 0 ? split.first : split.second).push_back(k);
  if (split.first.size() < MIN_HALF || split.second.size() < MIN_HALF) return std::nullopt;

  const std::vector<Embedding> first = clone_vectors_at(split.first, embeddings);
  const std::vector<Embedding> second = clone_vectors_at(split.second, embeddings);
  if (!reaches(mean_within(first), split_floor) || !reaches(mean_within(second), split_floor)) return std::nullopt;
  // With a separation of 0.30 the mean similarity across the halves may be about 0.35 at most;
  // without one this test is left out.
  if (separation) {
    const std::optional<float> cross = mean_cross(first, second);
    // A NaN on either side refuses the split.
    if (!cross || !(*cross <= *separation + SEPARATION_SLACK)) return std::nullopt;
  }
  const Embedding centre_first = normalized_sum(first);
  const Embedding centre_second = normalized_sum(second);
  // Two centres this close are taken as one voice. If either is empty or their lengths differ, the
  // test is passed over and the split stands.
  if (!centre_first.empty() && centre_first.size() == centre_second.size() &&
      voiceprints::dot_product(centre_first, centre_second) >= SAME_VOICE_SIMILARITY) {
    return std::nullopt;
  }
  return split;
}

bool is_single_voice(const std::vector<Embedding>& embeddings, float floor, std::optional<float> separation) {
  if (split_mixed_cluster(embeddings, floor, separation)) return false;
  // An empty or one-element cluster passes, as it has no pair to measure.
  if (embeddings.size() < 2) return true;
  return reaches(mean_within(embeddings), floor);
}

// The size test must come before the dereferences, since a mean within needs a pair; too little
// material counts as alike. With means of 0.70 and 0.60 within, a cross mean of 0.55 passes and
// 0.45 does not.
bool clusters_sound_alike(const std::vector<Embedding>& a, const std::vector<Embedding>& b) {
  if (b.empty() || a.size() < 2 || b.size() < 2) return true;
  const float cross = *mean_cross(a, b);
  const float within = (*mean_within(a) + *mean_within(b)) * 0.5f;
  return cross >= within - SOUND_ALIKE_SLACK;
}

std::optional<float> closest_cluster_similarity(const std::vector<std::vector<Embedding>>& clusters) {
  std::optional<float> best;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    for (std::size_t j = i + 1; j < clusters.size(); ++j) {
      // A pair without a mean is passed over, and fewer than two clusters give no value.
      if (auto cross = mean_cross(clusters[i], clusters[j])) keep_max(best, *cross);
    }
  }
  return best;
}

}  // namespace tavik::diarization
