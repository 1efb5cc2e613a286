/*
 * Runs the sentence embedder against small generated models: finding and loading a folder,
 * tokenizing and padding a batch, running the model, and scaling the rows to unit length.
 * load_variant points TAVIK_EMBED_DIR at one variant folder, so a test picks the model behaviour
 * it needs by name. Failures are compared by kind or by full message, which also pins the order in
 * which files are checked.
 */
#include "tavik/embeddings/sentence_embedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"
#include "test_models.h"

namespace tavik::embeddings {
namespace {

namespace fs = std::filesystem;

const fs::path& models() { return embedding_test_models(); }

// load_embedder takes no path, so the variable has to be set before the call; env outlives the
// load because it is destroyed after the return value is made.
std::expected<Embedder, EmbedError> load_variant(const std::string& variant) {
  testing::ScopedEnv env;
  env.set("TAVIK_EMBED_DIR", (models() / variant).string());
  return load_embedder();
}

// For two unit vectors this is their cosine; surplus values of a longer vector are ignored.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += a[i] * b[i];
  return sum;
}

float length(const std::vector<float>& v) { return std::sqrt(dot(v, v)); }

TEST(SentenceEmbedder, TextsSharingWordsScoreHigherAndVectorsHaveUnitLength) {
  auto embedder = load_variant("main");
  ASSERT_TRUE(embedder.has_value()) << embedder.error().to_string();
  const std::vector<std::string_view> texts = {"quarterly budget planning", "budget planning for next week",
                                               "coffee machine in the office"};
  auto vectors = embed_texts(*embedder, texts);
  ASSERT_TRUE(vectors.has_value()) << vectors.error().to_string();
  ASSERT_EQ(vectors->size(), 3u);
  for (const auto& v : *vectors) {
    EXPECT_EQ(v.size(), EMBEDDING_DIM);
    EXPECT_NEAR(length(v), 1.0f, 1e-5f);
  }
  // The first two share "budget" and "planning", the first and third no word; the margin keeps a
  // near tie from passing.
  EXPECT_GT(dot((*vectors)[0], (*vectors)[1]), dot((*vectors)[0], (*vectors)[2]) + 0.2f);
  // One text alone gives the same vector as inside a padded batch.
  auto alone = embed_text(*embedder, "quarterly budget planning");
  ASSERT_TRUE(alone.has_value());
  // Both have unit length, so a product near 1 means the same direction and thus the same vector.
  EXPECT_NEAR(dot(*alone, (*vectors)[0]), 1.0f, 1e-5f);
}

TEST(SentenceEmbedder, AnEmptyListRunsNothingAndUnknownWordsGiveAZeroRow) {
  auto embedder = load_variant("main");
  ASSERT_TRUE(embedder.has_value());
  auto none = embed_texts(*embedder, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto zero = embed_text(*embedder, "zzz qqq");
  ASSERT_TRUE(zero.has_value());
  // Exactly zero, not NaN: a row of length 0 must not be divided by its length.
  EXPECT_EQ(length(*zero), 0.0f);
}

TEST(SentenceEmbedder, PadsEveryInputWithZerosToTheLongestText) {
  auto embedder = load_variant("inputs");
  ASSERT_TRUE(embedder.has_value()) << embedder.error().to_string();
  // 3 and 7 tokens with the two special tokens.
  const std::vector<std::string_view> texts = {"budget", "budget planning engineers hiring date"};
  auto vectors = embed_texts(*embedder, texts);
  ASSERT_TRUE(vectors.has_value()) << vectors.error().to_string();
  ASSERT_EQ(vectors->size(), 2u);
  const std::vector<float>& first = (*vectors)[0];
  ASSERT_EQ(first.size(), 21u);  // ids, mask and type ids side by side, 7 each
  // Input 0 is the ids at 0 to 6, input 1 the mask at 7 to 13; the short text fills three places
  // of each. Values are compared with zero only, so scaling the row does not matter.
  for (std::size_t input = 0; input < 2; ++input) {
    for (std::size_t j = 3; j < 7; ++j) EXPECT_EQ(first[input * 7 + j], 0.0f) << input << " " << j;
    for (std::size_t j = 0; j < 3; ++j) EXPECT_GT(first[input * 7 + j], 0.0f) << input << " " << j;
  }
  for (std::size_t j = 0; j < 7; ++j) EXPECT_EQ(first[14 + j], 0.0f);
}

TEST(SentenceEmbedder, HoldsTheModelToItsInputAndOutputContract) {
  struct Case {
    std::string variant;
    std::optional<std::string> error;  // none: loads and embeds
    std::size_t width = 0;
  };
  // The refusals come from embed_texts: every variant here loads. A pooled output may have another
  // width, as 512 shows, while per-token states must be 384 wide. In the rank4 shape 2 is the
  // number of texts and 4 the tokens of "budget planning" with its two special tokens.
  const std::vector<Case> cases = {
      {"two-inputs", std::nullopt, 384},
      {"rank3", std::nullopt, 384},
      {"rank2-512", std::nullopt, 512},
      {"position-ids", "decode: unexpected model input position_ids", 0},
      {"rank3-768", "decode: unexpected embed dim 768 (want 384)", 0},
      {"rank4", "decode: unexpected output shape [2, 1, 4, 384]", 0},
  };
  for (const Case& c : cases) {
    auto embedder = load_variant(c.variant);
    ASSERT_TRUE(embedder.has_value()) << c.variant << ": " << embedder.error().to_string();
    const std::vector<std::string_view> texts = {"budget planning", "coffee"};
    auto vectors = embed_texts(*embedder, texts);
    if (c.error) {
      ASSERT_FALSE(vectors.has_value()) << c.variant;
      EXPECT_EQ(vectors.error().to_string(), *c.error);
      continue;
    }
    ASSERT_TRUE(vectors.has_value()) << c.variant << ": " << vectors.error().to_string();
    ASSERT_EQ(vectors->size(), 2u);
    EXPECT_EQ((*vectors)[0].size(), c.width) << c.variant;
    EXPECT_NEAR(length((*vectors)[0]), 1.0f, 1e-5f) << c.variant;
    // Per-token states are pooled at position 0, the [CLS] token of every text.
    EXPECT_EQ((*vectors)[0] == (*vectors)[1], c.variant == "rank3") << c.variant;
  }
}

TEST(SentenceEmbedder, ReportsMissingFilesBeforeTouchingTheRuntime) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  // The steps build on each other in one folder: each supplies what the step before reported, so
  // their order matters.
  env.set("TAVIK_EMBED_DIR", dir.path().string());
  auto missing = load_embedder();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "model dir missing or incomplete: " + (dir / "model.onnx").string() +
                                             " missing (run scripts/download-embeddings.sh or rebuild the AppImage)");
  // A folder by that name does not count as a model file; it has to go before copy_file can put
  // the real one there.
  fs::create_directory(dir / "model.onnx");
  EXPECT_EQ(load_embedder().error().kind(), EmbedErrorKind::ModelMissing);
  fs::remove(dir / "model.onnx");
  fs::copy_file(models() / "main" / "model.onnx", dir / "model.onnx");
  EXPECT_EQ(load_embedder().error().to_string(),
            "model dir missing or incomplete: " + (dir / "tokenizer.json").string() + " missing");
  // The session is made before the tokenizer is read.
  { std::ofstream(dir / "tokenizer.json") << "{ broken"; }
  EXPECT_EQ(load_embedder().error().kind(), EmbedErrorKind::Tokenization);
  env.set("TAVIK_EMBED_DIR", (models() / "broken").string());
  EXPECT_EQ(load_embedder().error().kind(), EmbedErrorKind::Runtime);
}

TEST(SentenceEmbedder, FindsTheModelFolderFromTheEnvironmentOrBesideTheProgram) {
  testing::ScopedEnv env;
  env.set("TAVIK_EMBED_DIR", "/nowhere/models");
  EXPECT_EQ(embeddings_model_dir(), fs::path("/nowhere/models"));
  // Set but empty is still set: the answer is an empty path, and only an unset variable leads to
  // the program's folder.
  env.set("TAVIK_EMBED_DIR", "");
  EXPECT_EQ(embeddings_model_dir(), fs::path());
  env.unset("TAVIK_EMBED_DIR");
  EXPECT_EQ(embeddings_model_dir(), fs::read_symlink("/proc/self/exe").parent_path() / "models" / "embeddings");
}

TEST(NormalizeRows, ScalesEachRowToUnitLengthAndKeepsZeroRows) {
  // Rows of two: (3, 4) has length 5 and gives 0.6 and 0.8. NaN must stay visible instead of
  // passing as a zero row.
  std::vector<float> matrix = {3.0f, 4.0f, 0.0f, 0.0f, NAN, 1.0f};
  const auto rows = normalize_rows(matrix, 2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FLOAT_EQ(rows[0][0], 0.6f);
  EXPECT_FLOAT_EQ(rows[0][1], 0.8f);
  EXPECT_EQ(rows[1], (std::vector<float>{0.0f, 0.0f}));
  EXPECT_TRUE(std::isnan(rows[2][0]));
}

}  // namespace
}  // namespace tavik::embeddings
