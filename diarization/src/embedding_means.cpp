/*
 * Gives the cluster checks their averages and centroids over embeddings. An optional result is
 * empty when the input holds nothing to average, so a caller can tell that from a similarity of 0.
 * half_centroid selects its members and leaves the summing and scaling to normalized_sum.
 */
#include "embedding_means.h"

#include <algorithm>
#include <cmath>

namespace tavik::diarization {

namespace {

constexpr float NORM_FLOOR = 1e-9f;

}  // namespace

std::optional<float> mean_within(std::span<const Embedding> list) {
  if (list.size() < 2) return std::nullopt;
  float sum = 0.0f;
  std::uint32_t pairs = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      sum += voiceprints::dot_product(list[i], list[j]);
      ++pairs;
    }
  }
  // A list of n embeddings has n(n-1)/2 pairs, so 4 embeddings divide by 6; the size check above
  // keeps this from being 0.
  return sum / static_cast<float>(pairs);
}

std::optional<float> mean_cross(std::span<const Embedding> a, std::span<const Embedding> b) {
  if (a.empty() || b.empty()) return std::nullopt;
  float sum = 0.0f;
  for (const Embedding& x : a) {
    for (const Embedding& y : b) sum += voiceprints::dot_product(x, y);
  }
  return sum / static_cast<float>(a.size() * b.size());
}

Embedding normalized_sum(std::span<const Embedding> list) {
  if (list.empty()) return {};
  Embedding sum = list.front();
  for (std::size_t k = 1; k < list.size(); ++k) {
    const std::size_t n = std::min(sum.size(), list[k].size());
    for (std::size_t i = 0; i < n; ++i) sum[i] += list[k][i];
  }
  float squares = 0.0f;
  for (const float x : sum) squares += x * x;
  const float norm = std::sqrt(squares);
  // Opposite embeddings can cancel to almost nothing, and dividing by such a norm would blow up
  // rounding noise or give NaN.
  if (norm > NORM_FLOOR) {
    for (float& x : sum) x /= norm;
  }
  return sum;
}

std::optional<Embedding> half_centroid(std::span<const Embedding> embeddings, std::span<const std::uint8_t> assignment,
                                       std::uint8_t side) {
  std::vector<Embedding> members;
  const std::size_t n = std::min(embeddings.size(), assignment.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (assignment[k] == side) members.push_back(embeddings[k]);
  }
  if (members.empty()) return std::nullopt;
  return normalized_sum(members);
}

void keep_max(std::optional<float>& best, float value) {
  // Comparisons with NaN are false, so the last test alone would hold on to a NaN that came first.
  if (!best || (std::isnan(*best) && !std::isnan(value)) || value > *best) best = value;
}

}  // namespace tavik::diarization
