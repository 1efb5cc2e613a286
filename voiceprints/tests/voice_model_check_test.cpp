// The voiceprint model check against real folders: regular files, folders,
// links and loops in place of the two model files.

#include "tavik/voiceprints/voice_model_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tavik/testing/temp_dir.h"

namespace tavik::voiceprints {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path) { std::ofstream(path, std::ios::binary) << "onnx"; }

struct CheckCase {
  std::string name;
  void (*prepare)(const fs::path& folder);
  VoiceModelState state;
  std::string checked;  // file name the answer names
  std::string error;    // the system's text, when unreadable
};

class VoiceModelChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(VoiceModelChecks, NameTheFirstFileThatIsNotInPlace) {
  const testing::TempDir temp;
  const fs::path folder = temp / "voiceprints";
  fs::create_directory(folder);
  GetParam().prepare(folder);
  const VoiceModelCheck check = voice_model_check(folder);
  EXPECT_EQ(check.state, GetParam().state);
  EXPECT_EQ(check.path, folder / GetParam().checked);
  if (GetParam().error.empty()) {
    EXPECT_EQ(check.error, std::nullopt);
  } else {
    EXPECT_EQ(check.error, GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    VoiceModelCheck, VoiceModelChecks,
    ::testing::Values(CheckCase{"BothFiles",
                                [](const fs::path& folder) {
                                  write_file(folder / "model.onnx");
                                  write_file(folder / "segmentation-3.0.onnx");
                                },
                                VoiceModelState::Ready, "model.onnx", ""},
                      CheckCase{"EmptyFolder", [](const fs::path&) {}, VoiceModelState::Missing, "model.onnx", ""},
                      CheckCase{"NoSegmentation", [](const fs::path& folder) { write_file(folder / "model.onnx"); },
                                VoiceModelState::Missing, "segmentation-3.0.onnx", ""},
                      CheckCase{"EmbeddingMissingIsNamedFirst",
                                [](const fs::path& folder) { write_file(folder / "segmentation-3.0.onnx"); },
                                VoiceModelState::Missing, "model.onnx", ""},
                      CheckCase{"SegmentationReplacedByAFolder",
                                [](const fs::path& folder) {
                                  write_file(folder / "model.onnx");
                                  fs::create_directory(folder / "segmentation-3.0.onnx");
                                },
                                VoiceModelState::Missing, "segmentation-3.0.onnx", ""},
                      CheckCase{"LinksToRegularFilesCount",
                                [](const fs::path& folder) {
                                  write_file(folder / "real.onnx");
                                  fs::create_symlink(folder / "real.onnx", folder / "model.onnx");
                                  fs::create_symlink("real.onnx", folder / "segmentation-3.0.onnx");
                                },
                                VoiceModelState::Ready, "model.onnx", ""},
                      CheckCase{"DanglingLink",
                                [](const fs::path& folder) { fs::create_symlink("gone.onnx", folder / "model.onnx"); },
                                VoiceModelState::Missing, "model.onnx", ""},
                      CheckCase{"LinkLoopIsUnreadable",
                                [](const fs::path& folder) {
                                  write_file(folder / "model.onnx");
                                  fs::create_symlink("segmentation-3.0.onnx", folder / "segmentation-3.0.onnx");
                                },
                                VoiceModelState::Unreadable, "segmentation-3.0.onnx",
                                "Too many levels of symbolic links"}),
    [](const auto& info) { return info.param.name; });

TEST(VoiceModelCheck, AFolderThatIsMissingOrAFileHasMissingModels) {
  const testing::TempDir temp;
  EXPECT_EQ(voice_model_check(temp / "absent"),
            (VoiceModelCheck{VoiceModelState::Missing, temp / "absent" / "model.onnx", std::nullopt}));
  write_file(temp / "plain");
  EXPECT_EQ(voice_model_check(temp / "plain"),
            (VoiceModelCheck{VoiceModelState::Missing, temp / "plain" / "model.onnx", std::nullopt}));
}

}  // namespace
}  // namespace tavik::voiceprints
