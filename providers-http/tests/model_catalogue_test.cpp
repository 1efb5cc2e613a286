/*
 * Pins down what the model catalogue promises: which rows exist, where their files lie, how large
 * they are, and when a row may be downloaded. model_catalogue_for builds a catalogue with or
 * without a release host, and the tests compare the two, since the streaming recogniser and the
 * built-in model change files between them while the Whisper rows stay put. Rows are looked up by
 * id, then handed to model_path, model_file_address and can_download together with the catalogue
 * that holds them. The last part builds small model folders on disk, damages them, and asks
 * model_files_missing whether the model still counts as installed.
 */
#include "tavik/providers_http/model_catalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "tavik/testing/temp_dir.h"

namespace tavik::providers_http {
namespace {

const ModelCatalogue& shipped() { return shipped_model_catalogue(); }

TEST(ModelCatalogue, FindsSpeechRowsByExactIdOnly) {
  EXPECT_NE(find_asr_row(shipped(), "ggml-base.en.bin"), nullptr);
  EXPECT_NE(find_asr_row(shipped(), "speechanalyzer"), nullptr);
  EXPECT_EQ(find_asr_row(shipped(), "GGML-BASE.EN.BIN"), nullptr);
  // The built-in language model's id is no speech row, yet names_a_model knows it, so a null from
  // find_asr_row does not mean that the id is unknown.
  EXPECT_EQ(find_asr_row(shipped(), "gemma-4-e4b-it-q4"), nullptr);
  EXPECT_TRUE(names_a_model(shipped(), "gemma-4-e4b-it-q4"));
  // The ten Whisper sizes listed in the next test, the streaming recogniser and the speechanalyzer
  // row add up to twelve.
  EXPECT_EQ(shipped().asr.size(), 12u);
}

TEST(ModelCatalogue, SizesAndTotalsAreThePinnedOnes) {
  EXPECT_EQ(pinned_whisper_sha256(shipped(), "base.en"),
            "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002");
  EXPECT_EQ(whisper_row_for_size(shipped(), "large-v3-turbo")->id, "ggml-large-v3-turbo.bin");
  // A size has to match in full: "large" is the start of two known sizes but names neither.
  EXPECT_EQ(whisper_row_for_size(shipped(), "large"), nullptr);
  EXPECT_EQ(known_whisper_sizes(shipped()),
            "tiny, tiny.en, base, base.en, small, small.en, medium, medium.en, large-v3, large-v3-turbo");
  // The operating system keeps this model, so there is no file to point at and the path comes back
  // empty. Callers must test it before use.
  EXPECT_FALSE(model_path(*find_asr_row(shipped(), "speechanalyzer"), "/p/models"));
}

// Every file a user's download fetches is one a public host serves, pinned by
// size and digest: the streaming recogniser's four files under the names the
// engine loads, the built-in model's one file.
TEST(ModelCatalogue, WithoutAReleaseHostTheStreamingRecogniserAndTheBuiltInModelAreThePublicCopies) {
  const ModelCatalogue catalogue = model_catalogue_for("");
  const ModelRow& nemotron = *find_asr_row(catalogue, NEMOTRON_MODEL_ID);
  const std::string nemotron_base =
      "https://huggingface.co/csukuangfj2/sherpa-onnx-nemotron-speech-streaming-en-0.6b-560ms-int8-2026-04-25/"
      "resolve/52056fdc070914a48dcd68b31b44d6a6f5b85902/";
  // Each entry holds the name on disk, the digest, the size and the published name. The last
  // differs for two files: the host's decoder.int8.onnx is stored as decoder.onnx, and the joiner
  // likewise.
  const std::vector<std::tuple<std::string, std::string, std::uint64_t, std::string>> files = {
      {"encoder.int8.onnx", "7d932213491ad355c6e5576705dc3494731a52af87d7a1b954559340147909d8", 652'916'849,
       "encoder.int8.onnx"},
      {"decoder.onnx", "0be9702c2f427a2b6bb241d298e0d3836a558de1f5b9fd3018f1cce6e2b3fa98", 7'257'753,
       "decoder.int8.onnx"},
      {"joiner.onnx", "a35eac38a22ebceb04d230ed7afe0d68f446ba6914a036b97f14fece95967e23", 1'735'862,
       "joiner.int8.onnx"},
      {"tokens.txt", "dc0b4584ab2e4ddbf888425c076c61b736e7356a015250db7d307e6f1a8188ff", 8'952, "tokens.txt"}};
  // Stops the test here on a different count, because the loop below indexes both lists by the
  // same i.
  ASSERT_EQ(nemotron.files.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, sha256, size, published] = files[i];
    EXPECT_EQ(nemotron.files[i], (providers_local::ModelFileEntry{name, sha256, size}));
    EXPECT_EQ(model_file_address(catalogue, nemotron, nemotron.files[i]), nemotron_base + published);
  }
  // The row's total is the sum of its files: 652,916,849 + 7,257,753 + 1,735,862 + 8,952 =
  // 661,919,416. Changing a file's size means changing this too.
  EXPECT_EQ(nemotron.bytes, 661'919'416u);
  EXPECT_EQ(nemotron.license, "NVIDIA Open Model License");

  const ModelRow& llm = catalogue.llm;
  ASSERT_EQ(llm.files.size(), 1u);
  EXPECT_EQ(llm.files[0], (providers_local::ModelFileEntry{
                              "gemma-4-E4B_q4_0-it.gguf",
                              "676c35070db6dbe52f93e9c864ee0fba4eddea94b9c875d9cb10daff453fbaee", 5'154'941'280}));
  EXPECT_EQ(model_file_address(catalogue, llm, llm.files[0]),
            "https://huggingface.co/google/gemma-4-E4B-it-qat-q4_0-gguf/resolve/"
            "4b4a2c1d584be7264f87aac328a1bc739ce81b6c/gemma-4-E4B_q4_0-it.gguf");
  EXPECT_EQ(llm.bytes, 5'154'941'280u);
  EXPECT_EQ(llm.license, "Apache-2.0");
  // The path is built from the root, the row's id as a folder, and the file name, so a new id also
  // moves the model on disk.
  EXPECT_EQ(*model_path(llm, "/p/models/llm"),
            std::filesystem::path("/p/models/llm/gemma-4-e4b-it-q4/gemma-4-E4B_q4_0-it.gguf"));

  // This address follows the main branch, while the two above name a fixed revision. What it
  // serves can change, so the row's digest is what ties the download to known bytes.
  const ModelRow& base_en = *find_asr_row(catalogue, "ggml-base.en.bin");
  EXPECT_EQ(model_file_address(catalogue, base_en, base_en.files[0]),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin");
  for (const ModelRow* row : {&nemotron, &llm, &base_en}) EXPECT_TRUE(can_download(catalogue, *row)) << row->id;
  EXPECT_FALSE(can_download(catalogue, *find_asr_row(catalogue, SPEECH_ANALYZER_ID)));
}

// The release files have no published digest: their rows say where they
// lie and how large they are, so a model of them is found installed, but
// neither row is downloaded. The built-in model's four shards are another
// layout than the public one file, with an id (and folder) of their own;
// the queue and the page still know either as the built-in model.
TEST(ModelCatalogue, AReleaseHostNamesTheReleaseFilesButTheirUnpinnedRowsAreNotDownloaded) {
  const ModelCatalogue catalogue = model_catalogue_for("https://mirror.example/releases/");
  const ModelRow& nemotron = *find_asr_row(catalogue, NEMOTRON_MODEL_ID);
  std::vector<std::string> names;
  for (const auto& file : nemotron.files) {
    names.push_back(file.file_name);
    // The base already ends in a slash, and a folder per model follows it. Files keep their own
    // names here, unlike the renamed public decoder and joiner.
    EXPECT_EQ(model_file_address(catalogue, nemotron, file),
              "https://mirror.example/releases/asr-nemotron-streaming-en-0.6b-560ms-int8-1/" + file.file_name);
  }
  // Five files rather than four: this encoder keeps its data in a file of its own. The comparison
  // also fixes the order of the list.
  EXPECT_EQ(names, (std::vector<std::string>{"encoder.int8.onnx", "encoder.int8.onnx.data", "decoder.onnx",
                                             "joiner.onnx", "tokens.txt"}));
  EXPECT_EQ(nemotron.bytes, 704'550'790u);
  EXPECT_EQ(catalogue.llm.bytes, 5'126'307'360u);
  ASSERT_EQ(catalogue.llm.files.size(), 4u);
  EXPECT_EQ(model_file_address(catalogue, catalogue.llm, catalogue.llm.files[3]),
            "https://mirror.example/releases/llm-gemma-4-e4b-q4-1/gemma-4-e4b-it-q4-00004-of-00004.gguf");
  EXPECT_EQ(catalogue.llm.id, "gemma-4-e4b-it-q4-shards");
  // For a model in several shards the path names the first of them.
  EXPECT_EQ(*model_path(catalogue.llm, "/p/models/llm"),
            std::filesystem::path("/p/models/llm/gemma-4-e4b-it-q4-shards/gemma-4-e4b-it-q4-00001-of-00004.gguf"));
  EXPECT_TRUE(names_a_model(catalogue, BUILTIN_LLM_ID));
  // The shard row's own id serves as its folder name but is not accepted as a model name. Code
  // that asks by name has to pass BUILTIN_LLM_ID.
  EXPECT_FALSE(names_a_model(catalogue, catalogue.llm.id));
  EXPECT_FALSE(can_download(catalogue, nemotron));
  EXPECT_FALSE(can_download(catalogue, catalogue.llm));
  // The Whisper rows do not move and stay pinned.
  EXPECT_EQ(catalogue.whisper_base, model_catalogue_for("").whisper_base);
  EXPECT_TRUE(can_download(catalogue, *find_asr_row(catalogue, "ggml-base.en.bin")));
}

// Each id names one set of files, whichever build made the catalogue.
TEST(ModelCatalogue, EveryRowIdNamesOneLayoutAndEveryDownloadableRowIsPinned) {
  const ModelCatalogue public_copies = model_catalogue_for("");
  const ModelCatalogue releases = model_catalogue_for("https://mirror.example/releases/");
  EXPECT_EQ(public_copies.llm.id, BUILTIN_LLM_ID);
  EXPECT_NE(public_copies.llm.id, releases.llm.id);
  for (const ModelCatalogue* catalogue : {&public_copies, &releases}) {
    std::vector<const ModelRow*> rows{&catalogue->llm};
    for (const ModelRow& row : catalogue->asr) rows.push_back(&row);
    for (const ModelRow* row : rows) {
      // Rows that cannot be downloaded may lack a digest, as the release rows do, so the pin is
      // demanded only of the others.
      if (!can_download(*catalogue, *row)) continue;
      for (const auto& file : row->files) EXPECT_TRUE(is_pinned_sha256(file.sha256)) << row->id << " " << file.file_name;
    }
  }
  // The loop above would also pass if nothing were downloadable, so the two public rows are
  // checked for their pins directly.
  for (const ModelRow* row : {find_asr_row(public_copies, NEMOTRON_MODEL_ID), &public_copies.llm}) {
    EXPECT_TRUE(pins_every_file(*row)) << row->id;
  }
}

TEST(ModelCatalogue, APinIsSixtyFourLowerCaseHexDigits) {
  EXPECT_TRUE(is_pinned_sha256("a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"));
  // The refused cases are no digits, upper-case digits, 63 digits instead of 64, and a first
  // character that is not hexadecimal.
  EXPECT_FALSE(is_pinned_sha256(""));
  EXPECT_FALSE(is_pinned_sha256("A03779C86DF3323075F5E796CB2CE5029F00EC8869EEE3FDFB897AFE36C6D002"));
  EXPECT_FALSE(is_pinned_sha256("a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d00"));
  EXPECT_FALSE(is_pinned_sha256("g03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"));
  // Copies the row, because the catalogue it is found in is a temporary that ends with this
  // statement. The edits below change only the copy.
  ModelRow row = *find_asr_row(model_catalogue_for(""), "ggml-base.en.bin");
  EXPECT_TRUE(pins_every_file(row));
  row.files.front().sha256.clear();
  EXPECT_FALSE(pins_every_file(row));
  row.files.clear();
  // A row with no files counts as unpinned, although no file in it lacks a digest.
  EXPECT_FALSE(pins_every_file(row));
}

TEST(ModelCatalogue, ARowWithoutAHostCannotBeDownloaded) {
  ModelCatalogue catalogue = model_catalogue_for("");
  // The digests stay in place, so the missing base address alone is what makes the row
  // undownloadable. The Whisper rows have a base of their own and are not affected.
  catalogue.nemotron_release_base.clear();
  const ModelRow& nemotron = *find_asr_row(catalogue, NEMOTRON_MODEL_ID);
  EXPECT_FALSE(can_download(catalogue, nemotron));
  EXPECT_FALSE(model_file_address(catalogue, nemotron, nemotron.files[0]));
  EXPECT_TRUE(can_download(catalogue, *find_asr_row(catalogue, "ggml-base.en.bin")));
}

struct MissingCase {
  std::string name;
  // Runs on a complete folder and changes it into the state under test.
  std::function<void(const std::filesystem::path& folder)> damage;
  bool missing;
};

class NemotronFolder : public ::testing::TestWithParam<MissingCase> {};

TEST_P(NemotronFolder, CountsAsInstalledOnlyWithEveryFileAtItsSize) {
  tavik::testing::TempDir dir;
  ModelRow row = *find_asr_row(shipped(), NEMOTRON_MODEL_ID);
  // Shrinks the expected sizes so that ten-byte files can stand for a model of hundreds of
  // megabytes. The digests are left alone and do not match these bytes, yet the Complete case
  // counts as installed: the check goes by size, not by content.
  for (auto& file : row.files) file.size_bytes = 10;
  const auto folder = dir / row.id;
  std::filesystem::create_directories(folder);
  for (const auto& file : row.files) std::ofstream(folder / file.file_name) << std::string(10, 'x');
  GetParam().damage(folder);
  auto missing = model_files_missing(row, dir.path());
  // The check can itself fail, which is a different result from "missing", so the answer is read
  // only once it is known to exist.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, GetParam().missing);
}

// Every damage touches one file and is enough to make the whole model missing. Reopening
// tokens.txt for writing empties it first, so that case leaves 9 bytes where 10 are expected.
INSTANTIATE_TEST_SUITE_P(
    Table, NemotronFolder,
    ::testing::Values(MissingCase{"Complete", [](const auto&) {}, false},
                      MissingCase{"JoinerMissing", [](const auto& f) { std::filesystem::remove(f / "joiner.onnx"); }, true},
                      MissingCase{"TokensOneByteShort",
                                  [](const auto& f) { std::ofstream(f / "tokens.txt") << std::string(9, 'x'); }, true},
                      MissingCase{"FolderInPlaceOfTokens",
                                  [](const auto& f) {
                                    // The file has to go first, since a folder cannot be created
                                    // over an existing file.
                                    std::filesystem::remove(f / "tokens.txt");
                                    std::filesystem::create_directory(f / "tokens.txt");
                                  },
                                  true},
                      MissingCase{"SymlinkedTokens",
                                  [](const auto& f) {
                                    // The link leads to a file of the right size, so the link
                                    // itself is what makes the model count as missing.
                                    std::filesystem::rename(f / "tokens.txt", f / "elsewhere.txt");
                                    std::filesystem::create_symlink(f / "elsewhere.txt", f / "tokens.txt");
                                  },
                                  true}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

TEST(ModelCatalogue, TheOsManagedRowIsAlwaysMissing) {
  // The root does not exist, yet the result is a plain "missing" and not an error.
  auto missing = model_files_missing(*find_asr_row(shipped(), "speechanalyzer"), "/nonexistent");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(*missing);
}

}  // namespace
}  // namespace tavik::providers_http
