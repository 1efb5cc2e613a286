#include "tavik/providers_http/model_catalogue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/testing/temp_dir.h"

namespace tavik::providers_http {
namespace {

const ModelCatalogue& shipped() { return shipped_model_catalogue(); }

TEST(ModelCatalogue, FindsSpeechRowsByExactIdOnly) {
  EXPECT_NE(find_asr_row(shipped(), "ggml-base.en.bin"), nullptr);
  EXPECT_NE(find_asr_row(shipped(), "speechanalyzer"), nullptr);
  EXPECT_EQ(find_asr_row(shipped(), "GGML-BASE.EN.BIN"), nullptr);
  EXPECT_EQ(find_asr_row(shipped(), "gemma-4-e4b-it-q4"), nullptr);
  EXPECT_TRUE(names_a_model(shipped(), "gemma-4-e4b-it-q4"));
  EXPECT_EQ(shipped().asr.size(), 12u);
}

TEST(ModelCatalogue, SizesAndTotalsAreThePinnedOnes) {
  EXPECT_EQ(find_asr_row(shipped(), NEMOTRON_MODEL_ID)->bytes, 704'550'790u);
  EXPECT_EQ(shipped().llm.bytes, 5'126'307'360u);
  EXPECT_EQ(pinned_whisper_sha256(shipped(), "base.en"),
            "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002");
  EXPECT_EQ(whisper_row_for_size(shipped(), "large-v3-turbo")->id, "ggml-large-v3-turbo.bin");
  EXPECT_EQ(whisper_row_for_size(shipped(), "large"), nullptr);
  EXPECT_EQ(known_whisper_sizes(shipped()),
            "tiny, tiny.en, base, base.en, small, small.en, medium, medium.en, large-v3, large-v3-turbo");
  EXPECT_EQ(*model_path(shipped().llm, "/p/models/llm"),
            std::filesystem::path("/p/models/llm/gemma-4-e4b-it-q4/gemma-4-e4b-it-q4-00001-of-00004.gguf"));
  EXPECT_FALSE(model_path(*find_asr_row(shipped(), "speechanalyzer"), "/p/models"));
}

struct MissingCase {
  std::string name;
  std::function<void(const std::filesystem::path& folder)> damage;
  bool missing;
};

class NemotronFolder : public ::testing::TestWithParam<MissingCase> {};

TEST_P(NemotronFolder, CountsAsInstalledOnlyWithEveryFileAtItsSize) {
  tavik::testing::TempDir dir;
  ModelRow row = *find_asr_row(shipped(), NEMOTRON_MODEL_ID);
  for (auto& file : row.files) file.size_bytes = 10;
  const auto folder = dir / row.id;
  std::filesystem::create_directories(folder);
  for (const auto& file : row.files) std::ofstream(folder / file.file_name) << std::string(10, 'x');
  GetParam().damage(folder);
  auto missing = model_files_missing(row, dir.path());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, GetParam().missing);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NemotronFolder,
    ::testing::Values(MissingCase{"Complete", [](const auto&) {}, false},
                      MissingCase{"FourOfFive", [](const auto& f) { std::filesystem::remove(f / "joiner.onnx"); }, true},
                      MissingCase{"TokensOneByteShort",
                                  [](const auto& f) { std::ofstream(f / "tokens.txt") << std::string(9, 'x'); }, true},
                      MissingCase{"FolderInPlaceOfTokens",
                                  [](const auto& f) {
                                    std::filesystem::remove(f / "tokens.txt");
                                    std::filesystem::create_directory(f / "tokens.txt");
                                  },
                                  true},
                      MissingCase{"SymlinkedTokens",
                                  [](const auto& f) {
                                    std::filesystem::rename(f / "tokens.txt", f / "elsewhere.txt");
                                    std::filesystem::create_symlink(f / "elsewhere.txt", f / "tokens.txt");
                                  },
                                  true}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

TEST(ModelCatalogue, TheOsManagedRowIsAlwaysMissing) {
  auto missing = model_files_missing(*find_asr_row(shipped(), "speechanalyzer"), "/nonexistent");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(*missing);
}

}  // namespace
}  // namespace tavik::providers_http
