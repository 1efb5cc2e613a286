// The fetch-time check of a sentence-embedding folder: the generated
// variants through the embedder's own loading and run code; only per-token
// states [1, n, 384] of input_ids and attention_mask pass.

#include "tavik/embeddings/embedding_model_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tavik/embeddings/sentence_embedder.h"
#include "tavik/testing/temp_dir.h"
#include "test_models.h"

namespace tavik::embeddings {
namespace {

namespace fs = std::filesystem;

const fs::path& check_models() { return embedding_test_models(); }

struct CheckCase {
  const char* variant;
  // Empty: accepted; otherwise a part of the refusal's text.
  std::string refusal;
  EmbedErrorKind kind = EmbedErrorKind::Decode;
};

class EmbeddingModelCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(EmbeddingModelCheck, AcceptsOnlyPerTokenStatesOfThreeHundredEightyFourValues) {
  const auto checked = check_embedding_model_io(check_models() / GetParam().variant);
  if (GetParam().refusal.empty()) {
    EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
    return;
  }
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind(), GetParam().kind) << checked.error().to_string();
  EXPECT_NE(checked.error().to_string().find(GetParam().refusal), std::string::npos) << checked.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(
    Variants, EmbeddingModelCheck,
    ::testing::Values(CheckCase{"hidden-states", ""},
                      // Pooled vectors, which the embedder could use, are not the published model's states.
                      CheckCase{"main", "the model gives [1, 384], not the per-token states [1, "},
                      CheckCase{"rank3-768", "the model gives [1, 12, 768], not the per-token states [1, 12, 384]"},
                      CheckCase{"rank4", "the model gives [1, 1, "},
                      CheckCase{"position-ids", "unexpected model input position_ids"},
                      CheckCase{"inputs", "the model gives [1, "},
                      CheckCase{"broken", "ort: ", EmbedErrorKind::Runtime}),
    [](const ::testing::TestParamInfo<CheckCase>& info) {
      std::string name = info.param.variant;
      std::erase(name, '-');
      return name;
    });

TEST(EmbeddingModelCheckFolder, RefusesATokenizerItCannotReadAndAMissingModel) {
  tavik::testing::TempDir dir;
  fs::copy(check_models() / "hidden-states", dir.path(), fs::copy_options::recursive);
  std::ofstream(dir / "tokenizer.json") << "{\"model\": ";
  const auto unreadable = check_embedding_model_io(dir.path());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), EmbedErrorKind::Tokenization) << unreadable.error().to_string();

  fs::copy_file(check_models() / "hidden-states" / "tokenizer.json", dir / "tokenizer.json",
                fs::copy_options::overwrite_existing);
  fs::remove(dir / "model.onnx");
  const auto missing = check_embedding_model_io(dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), EmbedErrorKind::ModelMissing);
}

TEST(EmbeddingModelCheckFolder, TheAcceptedModelPoolsLikeThePooledOne) {
  // The states' first position holds the pooled sum, so search behaves as with the pooled model.
  auto states = load_embedder_from(check_models() / "hidden-states");
  auto pooled = load_embedder_from(check_models() / "two-inputs");
  ASSERT_TRUE(states.has_value() && pooled.has_value());
  const auto a = embed_text(*states, "budget planning for next week");
  const auto b = embed_text(*pooled, "budget planning for next week");
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_EQ(a->size(), EMBEDDING_DIM);
  for (std::size_t i = 0; i < EMBEDDING_DIM; ++i) EXPECT_NEAR((*a)[i], (*b)[i], 1e-5f) << i;
}

}  // namespace
}  // namespace tavik::embeddings
