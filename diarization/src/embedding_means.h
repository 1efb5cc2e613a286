#pragma once
// Averages over lists of speaker embeddings, as the cluster checks use
// them. Similarity is the engine's dot product in f32 (0 for different
// lengths); sums run in index order, so every caller gets the same bits.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavik/voiceprints/clustering.h"

namespace tavik::diarization {

using voiceprints::Embedding;

// The mean similarity over all pairs i < j; none for fewer than two.
std::optional<float> mean_within(std::span<const Embedding> list);

// The mean similarity over all |a| × |b| pairs; none when either is empty.
std::optional<float> mean_cross(std::span<const Embedding> a, std::span<const Embedding> b);

// The sum of the list over the first embedding's length (a later one adds
// what it has of that length), divided by its Euclidean norm when that
// exceeds 1e-9 and left as it is otherwise; empty for an empty list.
Embedding normalized_sum(std::span<const Embedding> list);

// The normalised sum of the embeddings whose assignment (below both
// lengths) equals `side`; none when there is none.
std::optional<Embedding> half_centroid(std::span<const Embedding> embeddings, std::span<const std::uint8_t> assignment,
                                       std::uint8_t side);

// Keeps the larger of a running maximum and a value: a NaN never replaces a
// number, a number replaces a NaN held so far.
void keep_max(std::optional<float>& best, float value);

}  // namespace tavik::diarization
