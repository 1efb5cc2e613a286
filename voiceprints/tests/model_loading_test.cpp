// Loading the two voiceprint models from the model folder: thread counts,
// the "voiceprint-ort" worker threads and their end, and the errors of
// missing and corrupt files.

#include "tavik/voiceprints/voiceprint_models.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "model_sessions.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/voiceprints/voice_model_check.h"
#include "test_models.h"

namespace tavik::voiceprints {
namespace {

namespace fs = std::filesystem;
using testing::threads_named;

constexpr const char* WORKER = "voiceprint-ort";

struct ThreadCase {
  std::optional<unsigned> cpus;
  std::size_t embedding;
  std::size_t segmentation;
};

class IntraThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(IntraThreads, AreHalfTheProcessorsAndAtMostFourForSegmentation) {
  EXPECT_EQ(voiceprint_intra_threads(GetParam().cpus, VoiceprintModelKind::Embedding), GetParam().embedding);
  EXPECT_EQ(voiceprint_intra_threads(GetParam().cpus, VoiceprintModelKind::Segmentation), GetParam().segmentation);
}

INSTANTIATE_TEST_SUITE_P(
    VoiceprintModels, IntraThreads,
    ::testing::Values(ThreadCase{std::nullopt, 1, 1}, ThreadCase{1, 1, 1}, ThreadCase{2, 1, 1}, ThreadCase{3, 1, 1},
                      ThreadCase{4, 2, 2}, ThreadCase{5, 2, 2}, ThreadCase{6, 3, 3}, ThreadCase{7, 3, 3},
                      ThreadCase{8, 4, 4}, ThreadCase{9, 4, 4}, ThreadCase{10, 5, 4}, ThreadCase{11, 5, 4},
                      ThreadCase{12, 6, 4}, ThreadCase{13, 6, 4}, ThreadCase{14, 7, 4}, ThreadCase{15, 7, 4},
                      ThreadCase{16, 8, 4}),
    [](const auto& info) {
      return info.param.cpus ? std::to_string(*info.param.cpus) + "Cpus" : std::string("Unknown");
    });

// Workers name themselves once they run, which may be a moment after the
// session exists; a joined worker leaves /proc a moment after the join
// returns, as the kernel wakes the joiner before it lets the thread go.
std::size_t wait_for_workers(std::size_t expected) {
  std::size_t seen = 0;
  for (int waited_ms = 0; waited_ms < 5000; ++waited_ms) {
    seen = threads_named(WORKER);
    if (seen == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seen;
}

TEST(VoiceprintModels, IntraOpWorkersAreVoiceprintThreadsJoinedWhenTheModelGoes) {
  ASSERT_EQ(threads_named(WORKER), 0u);
  {
    auto embedding = load_embedding_model_from(testing::good_model_folder() / "model.onnx", 3);
    ASSERT_TRUE(embedding) << embedding.error().to_string();
    EXPECT_EQ(wait_for_workers(2), 2u) << "three intra-op threads: the caller and two workers";
    auto segmentation = load_segmentation_model_from(testing::good_model_folder() / "segmentation-3.0.onnx", 4);
    ASSERT_TRUE(segmentation) << segmentation.error().to_string();
    EXPECT_EQ(wait_for_workers(5), 5u);
  }
  EXPECT_EQ(wait_for_workers(0), 0u) << "dropping the models joins their workers";
}

TEST(VoiceprintModels, LoadFromTheModelFolderWithThisMachinesThreads) {
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_DIR", testing::good_model_folder().string());
  {
    auto embedding = load_embedding_model(true);
    ASSERT_TRUE(embedding) << embedding.error().to_string();
    auto segmentation = load_segmentation_model();
    ASSERT_TRUE(segmentation) << segmentation.error().to_string();
    const std::size_t expected = voiceprint_intra_threads(VoiceprintModelKind::Embedding) - 1 +
                                 voiceprint_intra_threads(VoiceprintModelKind::Segmentation) - 1;
    EXPECT_EQ(wait_for_workers(expected), expected);
  }
  EXPECT_EQ(wait_for_workers(0), 0u);
}

TEST(VoiceprintModels, AnEnrolmentLoadStartsNoVoiceprintThread) {
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_DIR", testing::good_model_folder().string());
  auto embedding = load_embedding_model(false);
  ASSERT_TRUE(embedding) << embedding.error().to_string();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(threads_named(WORKER), 0u);
}

TEST(VoiceprintModels, ACorruptFilePassesTheCheckButFailsToLoad) {
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_DIR", testing::corrupt_model_folder().string());
  EXPECT_EQ(voiceprint_model_status().state, VoiceModelState::Ready);
  const auto embedding = load_embedding_model(true);
  ASSERT_FALSE(embedding);
  EXPECT_EQ(embedding.error().kind(), VoiceprintError::Kind::Runtime);
  EXPECT_TRUE(embedding.error().to_string().starts_with("onnxruntime: ")) << embedding.error().to_string();
  EXPECT_NE(embedding.error().to_string().find("Protobuf parsing failed"), std::string::npos);
  const auto segmentation = load_segmentation_model();
  ASSERT_FALSE(segmentation);
  EXPECT_EQ(segmentation.error().kind(), VoiceprintError::Kind::Runtime);
  EXPECT_EQ(wait_for_workers(0), 0u) << "a failed load leaves no worker behind";
}

TEST(VoiceprintModels, AMissingModelNamesTheCommandThatFetchesIt) {
  const tavik::testing::TempDir temp;
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_DIR", temp.path().string());
  const auto embedding = load_embedding_model(true);
  ASSERT_FALSE(embedding);
  EXPECT_EQ(embedding.error().to_string(), "voiceprint model missing: " + (temp / "model.onnx").string() +
                                               " missing (run scripts/download-voiceprints.sh or rebuild the AppImage)");
  fs::create_directory(temp / "segmentation-3.0.onnx");
  const auto segmentation = load_segmentation_model();
  ASSERT_FALSE(segmentation);
  EXPECT_EQ(segmentation.error().kind(), VoiceprintError::Kind::ModelMissing);
}

TEST(VoiceprintModels, AnEmptyFolderVariableNeverLoadsFromTheWorkingDirectory) {
  // The working directory holds both models; the empty variable must not
  // lead there.
  const fs::path before = fs::current_path();
  fs::current_path(testing::good_model_folder());
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_DIR", "");
  const auto embedding = load_embedding_model(false);
  fs::current_path(before);
  ASSERT_FALSE(embedding);
  EXPECT_EQ(embedding.error().kind(), VoiceprintError::Kind::ModelMissing);
  EXPECT_NE(embedding.error().text().find("models/voiceprints/model.onnx"), std::string::npos)
      << embedding.error().text();
}

}  // namespace
}  // namespace tavik::voiceprints
