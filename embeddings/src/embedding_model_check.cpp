/*
 * Loads a model folder and runs one sample sentence through it, refusing a model whose inputs,
 * output shape or values do not suit the sentence embedder.
 */
#include "tavik/embeddings/embedding_model_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "embedder_run.h"
#include "tavik/base/try.h"
#include "tavik/embeddings/sentence_embedder.h"

namespace tavik::embeddings {

namespace {

constexpr std::string_view SAMPLE_TEXT = "The team agreed to ship the release on Friday.";

}  // namespace

std::expected<void, EmbedError> check_embedding_model_io(const std::filesystem::path& folder) {
  const Embedder embedder = TRY(load_embedder_from(folder));
  const std::vector<std::string>& declared = embedder.impl().session.input_names();
  // run_texts refuses an input it does not know but does not notice one the model lacks, so these
  // two are asked for here.
  for (const std::string_view needed : {std::string_view("input_ids"), std::string_view("attention_mask")}) {
    if (std::ranges::find(declared, needed) == declared.end()) {
      return std::unexpected(EmbedError::decode("the model does not declare the input " + std::string(needed)));
    }
  }
  // Encoded here only to learn the token count n. run_texts encodes the sentence again, and a
  // batch of one is not filled up further, so the states must be 1 by n by EMBEDDING_DIM.
  auto tokens = embedder.impl().tokenizer.encode(SAMPLE_TEXT);
  if (!tokens) return std::unexpected(EmbedError::tokenization(tokens.error()));
  const std::array<std::string_view, 1> texts = {SAMPLE_TEXT};
  const FirstOutput output = TRY(run_texts(embedder, texts));
  const std::vector<std::int64_t> wanted = {1, static_cast<std::int64_t>(tokens->ids.size()),
                                            static_cast<std::int64_t>(EMBEDDING_DIM)};
  // The comparison is exact, so a two-dimensional output, which embed_texts would accept, fails
  // here.
  if (output.shape != wanted) {
    return std::unexpected(EmbedError::decode("the model gives " + providers_local::ort::shape_text(output.shape) +
                                              ", not the per-token states " +
                                              providers_local::ort::shape_text(wanted)));
  }
  if (!std::all_of(output.data, output.data + output.count, [](float v) { return std::isfinite(v); })) {
    return std::unexpected(EmbedError::decode("the model's states hold values that are not finite"));
  }
  return {};
}

}  // namespace tavik::embeddings
