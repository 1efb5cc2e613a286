/*
 * Estimates how many speakers a set of embeddings holds by clustering it with k-means for k = 3,
 * 4, 5 and so on, keeping the last k whose clusters are still distinct and well filled. Fewer than
 * 8 embeddings give 1 without clustering. Two is the starting answer and is not tested itself.
 */
#include "tavik/voiceprints/speaker_count.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "tavik/base/log.h"

namespace tavik::voiceprints {

namespace {

constexpr std::size_t FEWEST = 8;
constexpr std::size_t MOST = 400;
constexpr std::size_t FIRST_K = 3;
constexpr std::size_t LARGEST_K = 16;
constexpr std::size_t DEFAULT_COUNT = 2;
constexpr float CLOSEST_LIMIT = 0.55f;
constexpr std::size_t SMALLEST_LIMIT = 2;

}  // namespace

std::size_t estimate_speaker_count(std::span<const Embedding> embeddings) {
  if (embeddings.size() < FEWEST) return 1;
  std::vector<Embedding> sampled;
  if (embeddings.size() > MOST) {
    // Even spacing covers the whole input, not just its start: 1,000 embeddings give 2.5 and the
    // indices 0, 2, 5, 7 and so on.
    const double spacing = static_cast<double>(embeddings.size()) / static_cast<double>(MOST);
    sampled.reserve(MOST);
    for (std::size_t i = 0; i < MOST; ++i) {
      sampled.push_back(embeddings[static_cast<std::size_t>(spacing * static_cast<double>(i))]);
    }
    embeddings = sampled;
  }
  const std::size_t n = embeddings.size();
  // With 8 embeddings n / 3 is 2, so the loop does not run and the answer is 2; 30 embeddings
  // allow k up to 10.
  const std::size_t max_k = std::clamp<std::size_t>(n / 3, DEFAULT_COUNT, LARGEST_K);

  std::size_t result = DEFAULT_COUNT;
  std::vector<std::string> details;
  for (std::size_t k = FIRST_K; k <= max_k; ++k) {
    const std::vector<std::uint32_t> labels = kmeans_cluster_embeddings(embeddings, k);
    const std::vector<Embedding> centroids = cluster_centroids(embeddings, labels, k);
    float closest = -std::numeric_limits<float>::infinity();
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t b = a + 1; b < k; ++b) closest = std::max(closest, dot_product(centroids[a], centroids[b]));
    }
    std::vector<std::size_t> members(k, 0);
    for (const std::uint32_t label : labels) {
      if (label < k) ++members[label];
    }
    const std::size_t smallest = *std::min_element(members.begin(), members.end());
    details.push_back(fmt::format("k{}: closest {:.2f}, smallest {}", k, closest, smallest));
    // The first k that fails ends the search: if 3 and 4 pass and 5 leaves a cluster with two
    // members, the answer is 4. An empty cluster counts as 0 and fails too.
    if (closest >= CLOSEST_LIMIT || smallest <= SMALLEST_LIMIT) break;
    result = k;
  }
  TAVIK_LOG_INFO("voiceprints", "speaker count estimate over {} embedding(s): {} ({})", n, result,
                 fmt::join(details, "; "));
  return result;
}

}  // namespace tavik::voiceprints
