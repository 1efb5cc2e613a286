/*
 * Checks how model files are found on disk, moved into place and named, and how two environment
 * variables are read. The file tests work on real files in a temporary folder. The environment is
 * shared by the whole process, so the folder test clears its variable when done and the trace test
 * sets its own only in child processes.
 */
#include "tavik/providers_local/model_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tavik/testing/temp_dir.h"

namespace tavik::providers_local {
namespace {

// The stream closes on return, so the full size is on disk before a test looks at it.
void write(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

TEST(AllModelFilesPresent, ChecksEveryListedFileBySize) {
  const tavik::testing::TempDir dir;
  write(dir / "encoder.onnx", 10);
  write(dir / "tokens.txt", 4);
  std::filesystem::create_directory(dir / "joiner.onnx");
  // The 64-character strings are not digests of these contents, yet the check passes: presence
  // goes by size, not by hash.
  const ModelFileEntry encoder{"encoder.onnx", std::string(64, 'a'), 10};
  const ModelFileEntry tokens{"tokens.txt", std::string(64, 'b'), 4};
  EXPECT_TRUE(all_model_files_present(dir.path(), {encoder, tokens}));
  // An empty list counts as not present, though no file in it is missing.
  EXPECT_FALSE(all_model_files_present(dir.path(), {}));
  EXPECT_FALSE(all_model_files_present(dir.path(), {encoder, {"tokens.txt", "", 5}})) << "one byte short";
  EXPECT_FALSE(all_model_files_present(dir.path(), {encoder, {"joiner.onnx", "", 0}})) << "a folder";
  EXPECT_FALSE(all_model_files_present(dir.path(), {encoder, {"decoder.onnx", "", 0}})) << "missing";
  // The link's target has 4 bytes, and that size is the one compared.
  std::filesystem::create_symlink(dir / "tokens.txt", dir / "linked.txt");
  EXPECT_TRUE(all_model_files_present(dir.path(), {{"linked.txt", "", 4}})) << "links are followed";
}

TEST(RetryModelFileOp, RenamesOverTheTargetOrSaysWhatFailed) {
  const tavik::testing::TempDir dir;
  write(dir / "model.bin.part", 3);
  write(dir / "model.bin", 1);
  // The target already exists with 1 byte; the 3 bytes found afterwards show that it was replaced.
  const auto renamed = retry_model_file_op(dir / "model.bin.part", dir / "model.bin");
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(*renamed, dir / "model.bin");
  EXPECT_EQ(std::filesystem::file_size(dir / "model.bin"), 3u);

  const auto missing = retry_model_file_op(dir / "gone.part", dir / "gone.bin");
  ASSERT_FALSE(missing.has_value());
  // Only the start is compared, as the reason after the colon comes from the system.
  EXPECT_TRUE(missing.error().starts_with("rename " + (dir / "gone.part").string() + " -> " +
                                          (dir / "gone.bin").string() + ": "))
      << missing.error();
}

TEST(WhisperModelFiles, NamesAndFolder) {
  EXPECT_EQ(whisper_model_file_name("base.en"), "ggml-base.en.bin");
  EXPECT_EQ(whisper_model_name_from_file("/m/ggml-large-v3-turbo.bin"), "large-v3-turbo");
  // Without the ggml- prefix, or with nothing between prefix and extension, the name falls back to
  // base.en.
  EXPECT_EQ(whisper_model_name_from_file("/m/my-model.bin"), "base.en");
  EXPECT_EQ(whisper_model_name_from_file("/m/ggml-.bin"), "base.en");

  ::unsetenv("TAVIK_WHISPER_MODEL_DIR");
  EXPECT_EQ(whisper_model_dir("/profile/models"), "/profile/models");
  ::setenv("TAVIK_WHISPER_MODEL_DIR", "/opt/whisper", 1);
  EXPECT_EQ(whisper_model_dir("/profile/models"), "/opt/whisper");
  ::setenv("TAVIK_WHISPER_MODEL_DIR", "", 1);
  // An empty variable counts as unset, so the given folder is used.
  EXPECT_EQ(whisper_model_dir("/profile/models"), "/profile/models");
  ::unsetenv("TAVIK_WHISPER_MODEL_DIR");
}

// The switch is read once per process, so each case runs in a fresh one.
TEST(LiveTraceEnabled, IsReadOncePerProcess) {
  // The threadsafe style runs the test binary anew for each child. A plain fork would inherit a
  // switch this process had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("TAVIK_LIVE_TRACE", "", 1);
        const bool on = live_trace_enabled();  // an empty value turns tracing on
        ::unsetenv("TAVIK_LIVE_TRACE");
        std::exit(on && live_trace_enabled() ? 0 : 1);  // later changes have no effect
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::unsetenv("TAVIK_LIVE_TRACE");
        std::exit(live_trace_enabled() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik::providers_local
