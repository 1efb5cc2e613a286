#pragma once
// Inside the sentence embedder: its parts, and one model run over a batch
// of texts up to the first output as f32 values, which embedding and the
// model check share.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "tavik/embeddings/embed_error.h"
#include "tavik/embeddings/sentence_embedder.h"
#include "tavik/embeddings/tokenizer.h"
#include "tavik/providers_local/ort/model_session.h"

namespace tavik::embeddings {

struct Embedder::Impl {
  Tokenizer tokenizer;
  providers_local::ort::ModelSession session;
};

// The first output of one run: its dimensions and its values in row-major
// order, which live as long as the run's outputs kept here (no copy: a
// batch of long texts gives per-token states of tens of megabytes).
struct FirstOutput {
  providers_local::ort::RunOutputs outputs;
  std::vector<std::int64_t> shape;
  const float* data = nullptr;
  std::size_t count = 0;
};

// Tokenises every text, feeds each input the model declares and runs the
// model once; the first output must be an f32 tensor in CPU memory.
// `texts` is not empty.
std::expected<FirstOutput, EmbedError> run_texts(const Embedder& embedder, std::span<const std::string_view> texts);

}  // namespace tavik::embeddings
