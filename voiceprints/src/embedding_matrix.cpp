#include "embedding_matrix.h"

#include <algorithm>
#include <cstring>

namespace tavik::voiceprints {

namespace {

// Four f32 lanes; arithmetic on them is lane by lane, each lane exactly the
// scalar operation.
using Lanes = float __attribute__((vector_size(16)));
constexpr std::size_t LANES = 4;
// Embeddings per block: eight independent lane groups keep the adder busy.
constexpr std::size_t GROUPS = 8;
constexpr std::size_t BLOCK = LANES * GROUPS;

Lanes load(const float* at) {
  Lanes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

}  // namespace

EmbeddingMatrix::EmbeddingMatrix(std::span<const Embedding> embeddings) : m_embeddings(embeddings) {
  if (embeddings.empty()) return;
  m_dimension = embeddings.front().size();
  m_stride = (embeddings.size() + BLOCK - 1) / BLOCK * BLOCK;
  m_transposed.assign(m_dimension * m_stride, 0.0f);
  for (std::size_t j = 0; j < embeddings.size(); ++j) {
    if (embeddings[j].size() != m_dimension) {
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
  std::vector<float> block_out(BLOCK);
  for (std::size_t start = 0; start < m_stride; start += BLOCK) {
    Lanes sums[GROUPS] = {};
    for (std::size_t i = 0; i < m_dimension; ++i) {
      const float* row = m_transposed.data() + i * m_stride + start;
      const Lanes c = {centre[i], centre[i], centre[i], centre[i]};
      for (std::size_t g = 0; g < GROUPS; ++g) sums[g] += load(row + g * LANES) * c;
    }
    std::memcpy(block_out.data(), sums, sizeof sums);
    const std::size_t end = std::min(start + BLOCK, m_embeddings.size());
    for (std::size_t j = start; j < end; ++j) out[j] = block_out[j - start];
  }
  for (const std::size_t j : m_odd) out[j] = 0.0f;
}

}  // namespace tavik::voiceprints
