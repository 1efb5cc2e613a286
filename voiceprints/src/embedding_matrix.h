#pragma once
// The embeddings of one clustering laid out for many dot products at once:
// transposed, so that one centre is multiplied with a block of embeddings
// lane by lane. Every dot product is still summed in f32 in index order
// (each lane adds its own terms in order, starting from 0), so the results
// equal dot_product's bit for bit.

#include <cstddef>
#include <span>
#include <vector>

#include "tavik/voiceprints/clustering.h"

namespace tavik::voiceprints {

class EmbeddingMatrix {
 public:
  explicit EmbeddingMatrix(std::span<const Embedding> embeddings);

  std::size_t count() const { return m_embeddings.size(); }
  // The length of the first embedding (0 when there is none).
  std::size_t dimension() const { return m_dimension; }

  // out[j] = dot_product(embedding j, centre) for every j.
  void dots_with(std::span<const float> centre, std::vector<float>& out) const;

 private:
  std::span<const Embedding> m_embeddings;
  std::size_t m_dimension = 0;
  std::size_t m_stride = 0;  // embeddings per transposed row, padded to whole blocks
  // m_transposed[i * m_stride + j] = embedding j's value i, for embeddings
  // of the first one's length; zeros elsewhere.
  std::vector<float> m_transposed;
  // Embeddings of another length, whose dot products are taken one by one.
  std::vector<std::size_t> m_odd;
};

}  // namespace tavik::voiceprints
