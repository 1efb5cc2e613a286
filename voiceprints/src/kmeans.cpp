// Seeded k-means++ with cosine distance. The draws, the order of every sum
// and the tie rules are fixed, so the labels depend on the input alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "embedding_matrix.h"
#include "lanes.h"
#include "tavik/voiceprints/clustering.h"

namespace tavik::voiceprints {

namespace {

constexpr int RESTARTS = 6;
constexpr std::uint64_t SEED_MULTIPLIER = 0x1234567;
constexpr std::uint64_t SEED_OFFSET = 0x9E3779B9;
constexpr int MAX_PASSES = 30;
constexpr float CENTRE_FLOOR = 1e-9f;

// xorshift64 on the restart's state; a draw is the top 31 bits as a number
// in [0, 1).
class Draws {
 public:
  explicit Draws(std::uint64_t restart) : m_state(restart * SEED_MULTIPLIER + SEED_OFFSET) {}

  float next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return static_cast<float>(m_state >> 33) * 0x1p-31f;
  }

 private:
  std::uint64_t m_state;
};

// The k-means++ centres: the first by a draw over the indices, each further
// one with probability proportional to its squared distance from the
// nearest centre chosen so far.
std::vector<Embedding> seed_centres(std::span<const Embedding> embeddings, const EmbeddingMatrix& matrix,
                                    std::size_t k, Draws& draws) {
  const std::size_t n = embeddings.size();
  std::vector<Embedding> centres;
  centres.reserve(k);
  const float u = draws.next();
  centres.push_back(embeddings[static_cast<std::size_t>(u * static_cast<float>(n)) % n]);

  std::vector<float> nearest(n, std::numeric_limits<float>::infinity());
  std::vector<float> dots;
  std::vector<float> weights(n);
  while (centres.size() < k) {
    matrix.dots_with(centres.back(), dots);
    float total = 0.0f;
    for (std::size_t j = 0; j < n; ++j) {
      // A NaN distance never replaces a number.
      const float distance = 1.0f - dots[j];
      if (distance < nearest[j]) nearest[j] = distance;
      weights[j] = nearest[j] * nearest[j];
      total += weights[j];
    }
    float t = draws.next() * total;
    std::size_t chosen = n - 1;
    for (std::size_t j = 0; j < n; ++j) {
      t -= weights[j];
      if (t <= 0.0f) {
        chosen = j;
        break;
      }
    }
    centres.push_back(embeddings[chosen]);
  }
  return centres;
}

// Assigns every embedding to its most similar centre (the earlier one on a
// tie; NaN never wins); true when a label changed.
bool assign(const EmbeddingMatrix& matrix, const std::vector<Embedding>& centres, std::vector<std::uint32_t>& labels,
            std::vector<std::vector<float>>& dots) {
  for (std::size_t c = 0; c < centres.size(); ++c) matrix.dots_with(centres[c], dots[c]);
  bool changed = false;
  for (std::size_t j = 0; j < labels.size(); ++j) {
    float best = -std::numeric_limits<float>::infinity();
    std::uint32_t best_centre = 0;
    for (std::size_t c = 0; c < centres.size(); ++c) {
      if (dots[c][j] > best) {
        best = dots[c][j];
        best_centre = static_cast<std::uint32_t>(c);
      }
    }
    if (labels[j] != best_centre) changed = true;
    labels[j] = best_centre;
  }
  return changed;
}

// Moves each centre to the normalised sum of its members; a centre whose
// members are missing or cancel out stays where it was.
void update(std::span<const Embedding> embeddings, const std::vector<std::uint32_t>& labels,
            std::vector<Embedding>& centres, std::vector<Embedding>& sums) {
  const std::size_t d = embeddings.front().size();
  for (Embedding& sum : sums) sum.assign(d, 0.0f);
  for (std::size_t j = 0; j < embeddings.size(); ++j) {
    add_into(sums[labels[j]].data(), embeddings[j].data(), std::min(embeddings[j].size(), d));
  }
  for (std::size_t c = 0; c < centres.size(); ++c) {
    float squares = 0.0f;
    for (const float x : sums[c]) squares += x * x;
    const float norm = std::sqrt(squares);
    if (!(norm > CENTRE_FLOOR)) continue;
    centres[c].resize(d);
    for (std::size_t i = 0; i < d; ++i) centres[c][i] = sums[c][i] / norm;
  }
}

// Σ (1 − dot(embedding, centroid of its label)), in index order, with the
// centroids computed afresh from the labels.
float total_distance(std::span<const Embedding> embeddings, const EmbeddingMatrix& matrix,
                     const std::vector<std::uint32_t>& labels, std::size_t k) {
  const std::vector<Embedding> centroids = cluster_centroids(embeddings, labels, k);
  std::vector<float> own(embeddings.size(), 0.0f);
  std::vector<float> dots;
  for (std::size_t c = 0; c < k; ++c) {
    matrix.dots_with(centroids[c], dots);
    for (std::size_t j = 0; j < embeddings.size(); ++j) {
      if (labels[j] == c) own[j] = dots[j];
    }
  }
  float cost = 0.0f;
  for (const float similarity : own) cost += 1.0f - similarity;
  return cost;
}

}  // namespace

std::vector<std::uint32_t> kmeans_cluster_embeddings(std::span<const Embedding> embeddings, std::size_t k) {
  const std::size_t n = embeddings.size();
  if (k >= n) {
    std::vector<std::uint32_t> own(n);
    for (std::size_t j = 0; j < n; ++j) own[j] = static_cast<std::uint32_t>(j);
    return own;
  }
  if (k <= 1) return std::vector<std::uint32_t>(n, 0);

  const EmbeddingMatrix matrix(embeddings);
  std::vector<std::uint32_t> best_labels(n, 0);
  float best_cost = std::numeric_limits<float>::infinity();
  std::vector<std::vector<float>> dots(k);
  std::vector<Embedding> sums(k);
  for (int restart = 0; restart < RESTARTS; ++restart) {
    Draws draws(static_cast<std::uint64_t>(restart));
    std::vector<Embedding> centres = seed_centres(embeddings, matrix, k, draws);
    std::vector<std::uint32_t> labels(n, 0);
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
      const bool changed = assign(matrix, centres, labels, dots);
      update(embeddings, labels, centres, sums);
      if (!changed) break;
    }
    const float cost = total_distance(embeddings, matrix, labels, k);
    if (cost < best_cost) {
      best_cost = cost;
      best_labels = std::move(labels);
    }
  }
  return best_labels;
}

}  // namespace tavik::voiceprints
