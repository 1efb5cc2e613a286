#pragma once
// The vector arithmetic the voiceprint engine shares, and the clustering
// built on it. Embeddings are compared by their dot product (cosine
// similarity for unit vectors), summed in f32 in index order, so every
// caller gets the same bits; two vectors of different lengths count 0.
//
// Thread contract: pure functions over the caller's data; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik::voiceprints {

// A speaker embedding or a centroid: in practice 256 values of unit length.
using Embedding = std::vector<float>;

// Σ aᵢ·bᵢ in f32, in index order; 0 when the lengths differ.
float dot_product(std::span<const float> a, std::span<const float> b);

// The vector divided by max(its Euclidean norm, 1e-12): an all-zero (or
// empty) vector stays as it is.
Embedding unit_normalize(Embedding v);

// The k normalised sums of each cluster's members, over the first
// embedding's length (shorter members add what they have, longer ones their
// first values). A cluster without members gives an all-zero centroid. A
// label not below k, and an embedding without a label, are ignored.
std::vector<Embedding> cluster_centroids(std::span<const Embedding> embeddings, std::span<const std::uint32_t> labels,
                                         std::size_t k);

// A cluster index per embedding: seeded k-means++ with cosine distance
// (1 − dot), six restarts, at most 30 refinement passes each, keeping the
// restart of lowest total distance to the centroids. Deterministic: the
// same input always gives the same labels. k ≥ n gives 0, 1, …, n − 1;
// k ≤ 1 gives all zeros.
std::vector<std::uint32_t> kmeans_cluster_embeddings(std::span<const Embedding> embeddings, std::size_t k);

// A reference voice: an id (−1 for an anonymous one) and its vector.
struct Anchor {
  std::int32_t id = -1;
  Embedding vector;
};

// Joins the clusters whose centroids match the same anchor (dot product at
// least threshold, the best-scoring anchor winning, a later one on equal
// scores), then numbers the clusters 0, 1, 2, … in order of first
// appearance. Without anchors the labels are only renumbered.
std::vector<std::uint32_t> merge_clusters_by_anchor(std::span<const std::uint32_t> labels,
                                                    std::span<const Embedding> embeddings,
                                                    std::span<const Anchor> anchors, float threshold);

// The labels renumbered 0, 1, 2, … in order of first appearance.
std::vector<std::uint32_t> dense_labels(std::span<const std::uint32_t> labels);

}  // namespace tavik::voiceprints
