// Which file a failed model check blames, and the folders and files the
// fetcher has no check for.

#include "tavik/model_fetch/model_io.h"

#include <gtest/gtest.h>

#include <fstream>

#include "generated_models.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::model_fetch {
namespace {

namespace fs = std::filesystem;

const fs::path& models() { return generated_models(); }

TEST(ModelIo, TheFreshFilesOfAGoodFolderPass) {
  const std::vector<std::string> voices = {"model.onnx", "segmentation-3.0.onnx"};
  EXPECT_EQ(check_model_files("voiceprints", models() / "voiceprints" / "good", voices), std::vector<ModelFault>{});
  // Only the tokenizer is listed as fresh, so a folder can be checked when just some of its files
  // are new.
  const std::vector<std::string> embeddings = {"tokenizer.json"};
  EXPECT_EQ(check_model_files("embeddings", models() / "embeddings" / "hidden-states", embeddings),
            std::vector<ModelFault>{});
}

TEST(ModelIo, EachVoiceprintFileIsBlamedForItself) {
  const std::vector<std::string> both = {"model.onnx", "segmentation-3.0.onnx"};
  const auto faults = check_model_files("voiceprints", models() / "voiceprints" / "corrupt", both);
  // Stops the test here on a wrong count, because the lines below index into the vector. The
  // faults are expected in the order the files were asked for.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].file, "model.onnx");
  EXPECT_EQ(faults[1].file, "segmentation-3.0.onnx");
  EXPECT_TRUE(faults[0].text.starts_with("onnxruntime: ")) << faults[0].text;
}

TEST(ModelIo, AnEmbeddingTokenizerFaultBlamesTheTokenizerAndAnyOtherTheModel) {
  // The good folder is copied before it is damaged: generated_models() hands the same files to
  // every test in the binary, so writing into them would break the others.
  tavik::testing::TempDir dir;
  fs::copy(models() / "embeddings" / "hidden-states", dir.path(), fs::copy_options::recursive);
  // An empty array is valid JSON but no tokenizer definition. The temporary stream closes at the
  // end of this statement, so the bytes are in the file before the check reads it.
  std::ofstream(dir / "tokenizer.json") << "[]";
  const std::vector<std::string> fresh = {"tokenizer.json"};
  auto faults = check_model_files("embeddings", dir.path(), fresh);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].file, "tokenizer.json");
  EXPECT_TRUE(faults[0].text.starts_with("tokenizer: ")) << faults[0].text;

  // The fresh list still names only tokenizer.json, yet the fault is expected on model.onnx: the
  // blamed file need not be one of those passed in.
  faults = check_model_files("embeddings", models() / "embeddings" / "rank3-768", fresh);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].file, "model.onnx");
}

TEST(ModelIo, FilesAndFoldersWithoutACheckAreFaults) {
  const std::vector<std::string> other = {"extra.bin"};
  EXPECT_EQ(check_model_files("voiceprints", models() / "voiceprints" / "good", other),
            (std::vector<ModelFault>{{"extra.bin", "no check is known for voiceprints/extra.bin"}}));
  EXPECT_EQ(check_model_files("embeddings", models() / "embeddings" / "hidden-states", other),
            (std::vector<ModelFault>{{"extra.bin", "no check is known for embeddings/extra.bin"}}));
  // With an unknown folder name the message names the folder alone, not folder/file as in the two
  // cases above.
  EXPECT_EQ(check_model_files("whisper", models(), other),
            (std::vector<ModelFault>{{"extra.bin", "no check is known for the folder whisper"}}));
}

}  // namespace
}  // namespace tavik::model_fetch
