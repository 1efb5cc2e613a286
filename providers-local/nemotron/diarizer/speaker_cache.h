#pragma once
// Compression of the diarizer's speaker cache. When the cache would pass
// its 264 rows, the rows that most clearly belong to one speaker alone are
// kept for each of the 8 speaker slots (newer rows favoured), each
// speaker's rows in time order and closed by one silence row, so that the
// model keeps remembering every speaker it has heard within a fixed size.

#include <cstddef>
#include <span>
#include <vector>

namespace tavik::providers_local::diarizer {

// ln 2 in single precision.
inline constexpr float LN_2 = 0.6931472f;
inline constexpr std::size_t EMPTY_SLOT = 99999;

// For each of the 8 speaker columns of the rows × 8 score matrix: the k
// best scores above minus infinity (equal scores in row order) get
// scale × ln 2 added.
void boost_top_scores(std::vector<float>& scores, std::size_t rows, std::size_t k, float scale);

// The per-row, per-speaker scores of the compression (rows × 8), with the
// disabled ones at minus infinity and the newest-row bonus applied; before
// the boosts.
std::vector<float> speaker_cache_scores(std::span<const float> probabilities, std::size_t rows);

struct CompressedCache {
  std::vector<float> embeddings;     // 264 × 512
  std::vector<float> probabilities;  // 264 × 8
};

// Compresses n rows (embeddings n × 512, probabilities n × 8) to 264.
CompressedCache compress_speaker_cache(std::span<const float> embeddings, std::span<const float> probabilities,
                                       std::size_t rows, std::span<const float> silence_embedding);

}  // namespace tavik::providers_local::diarizer
