// The voiceprint model check against real folders: regular files, folders,
// links and loops in place of the two model files.

#include "tavik/voiceprints/voice_model_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::voiceprints {
namespace {

namespace fs = std::filesystem;

// Four bytes that are no real model are enough, because the check accepts them as Ready: it looks
// at what kind of file is there, not at its content. The temporary stream closes at the end of the
// statement, so the file is complete before the check runs.
void write_file(const fs::path& path) { std::ofstream(path, std::ios::binary) << "onnx"; }

struct CheckCase {
  std::string name;
  // A plain function pointer, so the lambdas in the cases cannot capture; what they need comes in
  // through the folder argument.
  void (*prepare)(const fs::path& folder);
  VoiceModelState state;
  std::string checked;  // file name the answer names
  // Empty means that no error text is expected at all.
  std::string error;    // the system's text, when unreadable
};

class VoiceModelChecks : public ::testing::TestWithParam<CheckCase> {};

// Each case gets its own folder, which already exists when prepare runs, so the cases differ only
// in what they put inside it.
TEST_P(VoiceModelChecks, NameTheFirstFileThatIsNotInPlace) {
  const tavik::testing::TempDir temp;
  const fs::path folder = temp / "voiceprints";
  fs::create_directory(folder);
  GetParam().prepare(folder);
  const VoiceModelCheck check = voice_model_check(folder);
  EXPECT_EQ(check.state, GetParam().state);
  // The path is compared for Ready too: with both files in place the answer names model.onnx.
  EXPECT_EQ(check.path, folder / GetParam().checked);
  // An optional holding an empty string is not equal to nullopt, so the two expectations have to
  // be kept apart.
  if (GetParam().error.empty()) {
    EXPECT_EQ(check.error, std::nullopt);
  } else {
    EXPECT_EQ(check.error, GetParam().error);
  }
}

// The name of a case becomes the suffix of its test name, so names must be unique and made of
// letters, digits or underscores.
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
                                  // The name exists but is not a regular file, which counts as
                                  // Missing and not as Unreadable.
                                  fs::create_directory(folder / "segmentation-3.0.onnx");
                                },
                                VoiceModelState::Missing, "segmentation-3.0.onnx", ""},
                      CheckCase{"LinksToRegularFilesCount",
                                [](const fs::path& folder) {
                                  write_file(folder / "real.onnx");
                                  // One link has an absolute target and the next a relative one. A
                                  // relative target is resolved from the folder that holds the
                                  // link, not from the working directory.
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
                                  // The link points at itself, so following it fails with a system
                                  // error instead of ending at nothing, as a dangling link does.
                                  // model.onnx is in place so that the check gets as far as this
                                  // file.
                                  fs::create_symlink("segmentation-3.0.onnx", folder / "segmentation-3.0.onnx");
                                },
                                VoiceModelState::Unreadable, "segmentation-3.0.onnx",
                                "Too many levels of symbolic links"}),
    [](const auto& info) { return info.param.name; });

TEST(VoiceModelCheck, AFolderThatIsMissingOrAFileHasMissingModels) {
  const tavik::testing::TempDir temp;
  EXPECT_EQ(voice_model_check(temp / "absent"),
            (VoiceModelCheck{VoiceModelState::Missing, temp / "absent" / "model.onnx", std::nullopt}));
  // Below a regular file the lookup fails because a path component is not a directory. That still
  // reads as Missing with no error text, just like the absent folder above.
  write_file(temp / "plain");
  EXPECT_EQ(voice_model_check(temp / "plain"),
            (VoiceModelCheck{VoiceModelState::Missing, temp / "plain" / "model.onnx", std::nullopt}));
}

}  // namespace
}  // namespace tavik::voiceprints

namespace tavik::voiceprints {
namespace {

namespace fs = std::filesystem;

// The link leads to the running binary, so the expected default does not depend on the working
// directory.
fs::path program_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

TEST(VoiceprintModelDir, IsTheVariableOrTheProgramsModelsFolder) {
  tavik::testing::ScopedEnv env;
  env.unset("TAVIK_VOICEPRINT_DIR");
  EXPECT_EQ(voiceprint_model_dir(), program_folder() / "models" / "voiceprints");
  // The spaces at both ends must survive, since trimming them would lead to another folder.
  env.set("TAVIK_VOICEPRINT_DIR", " /some/where ");
  EXPECT_EQ(voiceprint_model_dir(), fs::path(" /some/where ")) << "taken exactly as set";
  EXPECT_EQ(embedding_model_path(), fs::path(" /some/where ") / "model.onnx");
  EXPECT_EQ(segmentation_model_path(), fs::path(" /some/where ") / "segmentation-3.0.onnx");
  env.set("TAVIK_VOICEPRINT_DIR", "");
  EXPECT_EQ(voiceprint_model_dir(), program_folder() / "models" / "voiceprints")
      << "an empty value counts as unset, never the working directory";
  // The byte 0xff cannot occur in valid UTF-8, and such a value falls back to the program's folder
  // just as an unset variable does.
  env.set("TAVIK_VOICEPRINT_DIR", "/models/\xff");
  EXPECT_EQ(voiceprint_model_dir(), program_folder() / "models" / "voiceprints");
}

// The files appear between two calls in the same process, so an answer remembered from the first
// call would still say Missing.
TEST(VoiceprintModelStatus, ReadsTheFolderAfreshAtEveryCall) {
  const tavik::testing::TempDir temp;
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_DIR", temp.path().string());
  EXPECT_EQ(voiceprint_model_status(), (VoiceModelCheck{VoiceModelState::Missing, temp / "model.onnx", std::nullopt}))
      << "both absent: the embedding model is named";
  write_file(temp / "model.onnx");
  write_file(temp / "segmentation-3.0.onnx");
  EXPECT_EQ(voiceprint_model_status(), (VoiceModelCheck{VoiceModelState::Ready, temp / "model.onnx", std::nullopt}));
}

TEST(VoiceprintModelStatus, AFolderNamedLikeTheModelIsMissingAndStopsTheCheck) {
  const tavik::testing::TempDir temp;
  fs::create_directory(temp / "model.onnx");
  // A segmentation file that cannot be examined would read as unreadable.
  fs::create_symlink("segmentation-3.0.onnx", temp / "segmentation-3.0.onnx");
  // The folder in place of model.onnx settles the answer as Missing, so the looping second link
  // never shows up as Unreadable.
  EXPECT_EQ(voice_model_check(temp.path()),
            (VoiceModelCheck{VoiceModelState::Missing, temp / "model.onnx", std::nullopt}));
  const auto checked = check_model_file(temp / "model.onnx");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), VoiceprintError::Kind::ModelMissing);
}

TEST(CheckModelFile, NamesTheCommandThatFetchesTheModels) {
  const tavik::testing::TempDir temp;
  const auto missing = check_model_file(temp / "model.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "voiceprint model missing: " + (temp / "model.onnx").string() +
                " missing (run scripts/download-voiceprints.sh or rebuild the AppImage)");
  // A loop is a different kind of error from an absent file: its message carries the system's text
  // and no advice to download.
  fs::create_symlink("loop.onnx", temp / "loop.onnx");
  const auto loop = check_model_file(temp / "loop.onnx");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), VoiceprintError::Kind::ModelUnreadable);
  EXPECT_EQ(loop.error().to_string(), "voiceprint model unreadable: " + (temp / "loop.onnx").string() +
                                          ": Too many levels of symbolic links");
  // The same path that was reported missing at the start of the test now passes, again with four
  // bytes of content.
  write_file(temp / "model.onnx");
  EXPECT_TRUE(check_model_file(temp / "model.onnx"));
}

}  // namespace
}  // namespace tavik::voiceprints
