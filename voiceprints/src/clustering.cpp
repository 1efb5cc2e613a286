/*
 * Joins speaker clusters that match the same known anchor. Labels are renumbered without gaps,
 * members of a cluster are summed and scaled to a unit-length centroid, and centroids are scored
 * against the anchors by dot product. Clusters whose best anchors share an id become one. Nothing
 * is kept between calls.
 */
#include "tavik/voiceprints/clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "lanes.h"

namespace tavik::voiceprints {

namespace {

constexpr float NORM_FLOOR = 1e-12f;

}  // namespace

float dot_product(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return 0.0f;
  float sum = 0.0f;
  // Terms are added in index order because EmbeddingMatrix::dots_with promises the same bits; a
  // reordered sum would break that match.
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

Embedding unit_normalize(Embedding v) {
  float squares = 0.0f;
  for (const float x : v) squares += x * x;
  // The floor leaves an all-zero vector at zeros, where dividing by its norm of 0 would give NaN.
  const float norm = std::max(std::sqrt(squares), NORM_FLOOR);
  for (float& x : v) x /= norm;
  return v;
}

std::vector<Embedding> cluster_centroids(std::span<const Embedding> embeddings, std::span<const std::uint32_t> labels,
                                         std::size_t k) {
  const std::size_t d = embeddings.empty() ? 0 : embeddings.front().size();
  std::vector<Embedding> sums(k, Embedding(d, 0.0f));
  const std::size_t labelled = std::min(embeddings.size(), labels.size());
  for (std::size_t j = 0; j < labelled; ++j) {
    if (labels[j] >= k) continue;
    add_into(sums[labels[j]].data(), embeddings[j].data(), std::min(embeddings[j].size(), d));
  }
  for (Embedding& sum : sums) sum = unit_normalize(std::move(sum));
  return sums;
}

std::vector<std::uint32_t> dense_labels(std::span<const std::uint32_t> labels) {
  std::unordered_map<std::uint32_t, std::uint32_t> numbers;
  std::vector<std::uint32_t> out;
  out.reserve(labels.size());
  for (const std::uint32_t label : labels) {
    // The size is read before the insertion, so new labels count up from 0 in order of first
    // appearance: 7, 3, 7, 9 become 0, 1, 0, 2.
    const auto [it, added] = numbers.try_emplace(label, static_cast<std::uint32_t>(numbers.size()));
    out.push_back(it->second);
  }
  return out;
}

std::vector<std::uint32_t> merge_clusters_by_anchor(std::span<const std::uint32_t> labels,
                                                    std::span<const Embedding> embeddings,
                                                    std::span<const Anchor> anchors, float threshold) {
  if (labels.empty()) return {};
  // Working on the renumbered labels gives the same partition as working on
  // the labels as they are (clusters without members join nothing), and a
  // huge label cannot make a huge centroid list.
  std::vector<std::uint32_t> dense = dense_labels(labels);
  if (anchors.empty()) return dense;
  const std::size_t k = static_cast<std::size_t>(*std::max_element(dense.begin(), dense.end())) + 1;
  const std::vector<Embedding> centroids = cluster_centroids(embeddings, dense, k);

  std::vector<std::uint32_t> remap(k);
  std::unordered_map<std::int32_t, std::uint32_t> first_for_anchor;
  for (std::uint32_t c = 0; c < k; ++c) {
    remap[c] = c;
    const Anchor* match = nullptr;
    float best = threshold;
    for (const Anchor& anchor : anchors) {
      const float score = dot_product(centroids[c], anchor.vector);
      // A score equal to the threshold matches, and on a tie the later anchor wins.
      if (score >= best) {
        best = score;
        match = &anchor;
      }
    }
    if (match == nullptr) continue;
    // Clusters run in ascending order, so the first to claim an id keeps its own number and later
    // ones point straight at it; one remap pass is enough.
    const auto [it, first] = first_for_anchor.try_emplace(match->id, c);
    if (!first) remap[c] = it->second;
  }
  for (std::uint32_t& label : dense) label = remap[label];
  return dense_labels(dense);
}

}  // namespace tavik::voiceprints
