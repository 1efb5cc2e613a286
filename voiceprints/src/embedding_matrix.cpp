/*
 * Computes the dot products of one centre with many embeddings, a block of 32 at a time. The
 * constructor stores value i of the embeddings side by side in row i, and dots_with walks down the
 * rows, adding each row times the centre's value i to 32 running sums. The embeddings themselves
 * are only viewed, so they must outlive the matrix.
 */
#include "embedding_matrix.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lanes.h"

namespace tavik::voiceprints {

namespace {

// Embeddings per block: eight independent lane groups keep the adder busy.
constexpr std::size_t GROUPS = 8;
constexpr std::size_t BLOCK = LANES * GROUPS;

}  // namespace

EmbeddingMatrix::EmbeddingMatrix(std::span<const Embedding> embeddings) : m_embeddings(embeddings) {
  if (embeddings.empty()) return;
  m_dimension = embeddings.front().size();
  // Rounded up to whole blocks so that full-width loads stay inside the row: 33 embeddings give a
  // stride of 64.
  m_stride = (embeddings.size() + BLOCK - 1) / BLOCK * BLOCK;
  m_transposed.assign(m_dimension * m_stride, 0.0f);
  for (std::size_t j = 0; j < embeddings.size(); ++j) {
    if (embeddings[j].size() != m_dimension) {
      // The column of an odd-length embedding stays zero.
      m_odd.push_back(j);
      continue;
    }
    for (std::size_t i = 0; i < m_dimension; ++i) m_transposed[i * m_stride + j] = embeddings[j][i];
  }
}

void EmbeddingMatrix::dots_with(std::span<const float> centre, std::vector<float>& out) const {
  out.assign(m_embeddings.size(), 0.0f);
  if (centre.size() != m_dimension) {
    // Only embeddings of the centre's own length have a dot product with it.
    for (std::size_t j = 0; j < m_embeddings.size(); ++j) out[j] = dot_product(m_embeddings[j], centre);
    return;
  }
  for (std::size_t start = 0; start < m_stride; start += BLOCK) {
    // Eight sums of four lanes, named so that they stay in registers.
    Lanes s0 = splat(0.0f), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    const float* row = m_transposed.data() + start;
    for (std::size_t i = 0; i < m_dimension; ++i, row += m_stride) {
      const Lanes c = splat(centre[i]);
      s0 += load_lanes(row) * c;
      s1 += load_lanes(row + LANES) * c;
      s2 += load_lanes(row + 2 * LANES) * c;
      s3 += load_lanes(row + 3 * LANES) * c;
      s4 += load_lanes(row + 4 * LANES) * c;
      s5 += load_lanes(row + 5 * LANES) * c;
      s6 += load_lanes(row + 6 * LANES) * c;
      s7 += load_lanes(row + 7 * LANES) * c;
    }
    std::array<float, BLOCK> block_out;
    const std::array<Lanes, GROUPS> sums = {s0, s1, s2, s3, s4, s5, s6, s7};
    std::memcpy(block_out.data(), sums.data(), sizeof sums);
    // The last block may include padding columns, whose sums are dropped here.
    const std::size_t end = std::min(start + BLOCK, m_embeddings.size());
    for (std::size_t j = start; j < end; ++j) out[j] = block_out[j - start];
  }
  // Set outright, because a zero column times an infinite or NaN centre value sums to NaN, while
  // dot_product gives 0 for unequal lengths.
  for (const std::size_t j : m_odd) out[j] = 0.0f;
}

}  // namespace tavik::voiceprints
