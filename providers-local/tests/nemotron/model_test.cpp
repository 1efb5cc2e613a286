// Loading the streaming recogniser's model folder: the token table, the
// encoder's streaming metadata and the three sessions, against generated
// folders and their error variants.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "nemotron/nemotron_model.h"
#include "nemotron/test_models.h"
#include "nemotron/word_marker.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_local::nemotron {
namespace {

using providers_local::testing::nemotron_variant;
using test_text::M;

TEST(NemotronTokens, RowsAreCutBeforeTheirLastSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {"a 0\nb 1\n", {"a", "b"}},
      {"a 0\r\nb 1\r\n", {"a", "b"}},
      {"a 0\nb 1", {"a", "b"}},
      {"a 0\nb\r", {"a", "b\r"}},  // a last "\r" without "\n" stays in the row
      {"a 0\n\nc 2\n", {"a", "", "c"}},
      {M + "the 15\n<unk>\nx y 3\n", {M + "the", "<unk>", "x y"}},
      {"\xEF\xBB\xBF<s> 0\n", {"\xEF\xBB\xBF<s>"}},  // a byte-order mark stays part of row 0
  };
  for (const Case& c : cases) EXPECT_EQ(token_texts(c.text), c.tokens) << c.text;
}

TEST(NemotronModel, AFolderThatDoesNotFitIsRefusedWithItsReason) {
  struct Case {
    std::string variant;
    std::string error;
  };
  const Case cases[] = {
      {"tokens-1024", "model files mismatch: tokens.txt has 1024 rows (blank row None), expected 1025 ending in <blk>"},
      {"tokens-1026", "model files mismatch: tokens.txt has 1026 rows (blank row Some(\"" + M +
                          "extra\")), expected 1025 ending in <blk>"},
      {"no-window-size", "model files mismatch: encoder metadata window_size = None, expected 65"},
      {"vocab-size-space", "model files mismatch: encoder metadata vocab_size = Some(\"1024 \"), expected 1024"},
  };
  for (const Case& c : cases) {
    const auto model = load_nemotron_model(nemotron_variant(c.variant), {1, false});
    ASSERT_FALSE(model) << c.variant;
    EXPECT_EQ(model.error().to_string(), c.error);
  }
}

TEST(NemotronModel, MissingFilesAreLoadErrorsNamingTheFile) {
  const tavik::testing::TempDir folder;
  const auto no_tokens = load_nemotron_model(folder.path(), {1, false});
  ASSERT_FALSE(no_tokens);
  const auto* load = std::get_if<NemotronError::Load>(&no_tokens.error().kind());
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->path, folder / "tokens.txt");
  EXPECT_TRUE(no_tokens.error().to_string().starts_with("cannot load " + (folder / "tokens.txt").string() + ": "));

  // Only the joiner is missing: it fails after the encoder and decoder were
  // built, naming the joiner.
  std::filesystem::copy(nemotron_variant("good"), folder.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove(folder / "joiner.onnx");
  const auto no_joiner = load_nemotron_model(folder.path(), {1, false});
  ASSERT_FALSE(no_joiner);
  load = std::get_if<NemotronError::Load>(&no_joiner.error().kind());
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->path, folder / "joiner.onnx");
  EXPECT_FALSE(load->message.empty());
}

TEST(NemotronModel, TheGoodFolderLoadsAndLogsItsEncoderThreads) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  const auto model = load_nemotron_model(nemotron_variant("good"), {0, false});
  ASSERT_TRUE(model) << model.error().to_string();
  ASSERT_EQ(model->tokens.size(), 1025u);
  EXPECT_EQ(model->tokens[1], M + "he");
  EXPECT_EQ(model->tokens[1024], "<blk>");
  const auto records = log.records();
  EXPECT_TRUE(std::ranges::any_of(records, [](const auto& r) {
    return r.target == "providers_local::nemotron::model" && r.message == "nemotron: loading encoder (0 threads)";
  }));
}

// The ids of the process's threads.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
  return ids;
}

// Only the encoder runs on several threads: with four asked for, the load
// starts the encoder's three workers beside the calling thread, and the
// decoder and the joiner, which run once per symbol on one frame, start
// none.
TEST(NemotronModel, OnlyTheEncoderGetsTheAskedThreads) {
  // The environment and a first load start whatever they start once.
  ASSERT_TRUE(load_nemotron_model(nemotron_variant("good"), {1, true}));
  const std::set<std::string> before = thread_ids();
  const auto model = load_nemotron_model(nemotron_variant("good"), {4, true});
  ASSERT_TRUE(model) << model.error().to_string();
  std::vector<std::string> started;
  std::ranges::set_difference(thread_ids(), before, std::back_inserter(started));
  EXPECT_EQ(started.size(), 3u);
}

TEST(NemotronModel, TheLiveSessionsEncoderThreadsFollowTheProcessorCount) {
  struct Case {
    std::optional<unsigned> processors;
    std::size_t threads;
  };
  for (const Case c : {Case{std::nullopt, 2}, Case{1, 2}, Case{8, 2}, Case{11, 2}, Case{12, 3}, Case{15, 3},
                       Case{16, 4}, Case{32, 4}}) {
    EXPECT_EQ(live_encoder_threads(c.processors), c.threads) << c.processors.value_or(0);
  }
}

TEST(NemotronError, EachKindHasItsDisplayText) {
  EXPECT_EQ(NemotronError(NemotronError::Io{"gone"}).to_string(), "IO error: gone");
  EXPECT_EQ(NemotronError(NemotronError::Shape{"3 vs 4"}).to_string(), "array shape error: 3 vs 4");
  EXPECT_EQ(NemotronError(NemotronError::Mismatch{"m"}).to_string(), "model files mismatch: m");
  EXPECT_EQ(NemotronError(NemotronError::Load{"/m/x.onnx", "no"}).to_string(), "cannot load /m/x.onnx: no");
  EXPECT_EQ(NemotronError(NemotronError::Ort{"bad"}).to_string(), "ort error: bad");
}

}  // namespace
}  // namespace tavik::providers_local::nemotron
