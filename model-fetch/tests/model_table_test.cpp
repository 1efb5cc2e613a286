// Reading the table of model files: the repository's own table, and every
// field checked before it names a path or an address.

#include "tavik/model_fetch/model_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tavik::model_fetch {
namespace {

const std::string DIGEST(64, 'a');

// Joins the six fields with tabs and adds no line end. The defaults form a valid row, so a test
// changes only the field it is about; size is text so that values such as "10MB" can be written.
std::string row(const std::string& folder, const std::string& file, const std::string& url = "https://host/x",
                const std::string& size = "10", const std::string& digest = DIGEST,
                const std::string& licence = "MIT") {
  return folder + "\t" + file + "\t" + url + "\t" + size + "\t" + digest + "\t" + licence;
}

TEST(ModelTable, ReadsRowsAndSkipsCommentsBlankLinesAndCarriageReturns) {
  // The first row ends in CR LF and the last has no line end at all. A carriage return left in
  // place would show up in the first row's licence, which is compared with "MIT" below.
  const std::string text = "# a comment\n\n" + row("voiceprints", "model.onnx") + "\r\n" +
                           row("embeddings", "tokenizer.json", "https://mirror.example/t.json", "25301672",
                               std::string(64, 'F'), "Apache-2.0");
  auto rows = parse_model_table(text);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (ModelSource{"voiceprints", "model.onnx", "https://host/x", 10, DIGEST, "MIT"}));
  EXPECT_EQ((*rows)[1].size, 25301672u);
  // The digest was written as 64 capital F and is expected back in lower case, so digests that
  // differ only in case compare equal after parsing.
  EXPECT_EQ((*rows)[1].sha256, std::string(64, 'f'));
  EXPECT_EQ(rows_of_folder(*rows, "embeddings").size(), 1u);
  EXPECT_TRUE(rows_of_folder(*rows, "other").empty());
}

struct FaultCase {
  const char* name;
  std::string line;
  std::string fault;
};

class ModelTableFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ModelTableFault, IsRefusedWithItsLine) {
  const std::string text = "# header\n" + row("voiceprints", "model.onnx") + "\n" + GetParam().line + "\n";
  auto rows = parse_model_table(text);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), "line 3: " + GetParam().fault);
}

// Each case breaks one rule and keeps the other fields valid, so no other check can answer first.
// FiveFields is spelled out because row() always writes six fields. NoLicence ends in a tab, which
// still makes six fields with the last one empty, so it reaches the licence check and not the
// field count. DigestNotHex has the right length of 64, so only its letters can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Fields, ModelTableFault,
    ::testing::Values(
        FaultCase{"FiveFields", "voiceprints\tx.onnx\thttps://h/x\t10\tMIT", "want 6 tab-separated fields, found 5"},
        FaultCase{"FolderLeavingModels", row("..", "x.onnx"), "folder \"..\" is not a plain name"},
        FaultCase{"FolderWithSlash", row("a/b", "x.onnx"), "folder \"a/b\" is not a plain name"},
        FaultCase{"HiddenFile", row("voiceprints", ".x"), "file name \".x\" is not a plain name"},
        FaultCase{"FileWithSlash", row("voiceprints", "../../etc/x"),
                  "file name \"../../etc/x\" is not a plain name"},
        FaultCase{"PlainHttp", row("voiceprints", "x.onnx", "http://host/x"),
                  "the address of x.onnx is not an https address"},
        FaultCase{"BareScheme", row("voiceprints", "x.onnx", "https://"),
                  "the address of x.onnx is not an https address"},
        FaultCase{"ZeroSize", row("voiceprints", "x.onnx", "https://h/x", "0"),
                  "size \"0\" of x.onnx is not a positive number"},
        FaultCase{"SizeWithUnit", row("voiceprints", "x.onnx", "https://h/x", "10MB"),
                  "size \"10MB\" of x.onnx is not a positive number"},
        FaultCase{"ShortDigest", row("voiceprints", "x.onnx", "https://h/x", "10", "abc"),
                  "the SHA-256 of x.onnx is not 64 hex digits"},
        FaultCase{"DigestNotHex", row("voiceprints", "x.onnx", "https://h/x", "10", std::string(64, 'g')),
                  "the SHA-256 of x.onnx is not 64 hex digits"},
        FaultCase{"NoLicence", row("voiceprints", "x.onnx", "https://h/x", "10", DIGEST, ""),
                  "the licence of x.onnx is empty"},
        FaultCase{"NamedTwice", row("voiceprints", "model.onnx"), "voiceprints/model.onnx is named twice"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(ModelTable, TheRepositoryTableNamesTheFilesTheProgramLoads) {
  auto rows = read_model_table(TAVIK_MODEL_SOURCES);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // Sorts the names so that the order of rows in the table does not matter to the comparisons
  // below.
  const auto files_of = [&](std::string_view folder) {
    std::vector<std::string> files;
    for (const ModelSource& source : rows_of_folder(*rows, folder)) files.push_back(source.file);
    std::ranges::sort(files);
    return files;
  };
  EXPECT_EQ(files_of("voiceprints"), (std::vector<std::string>{"model.onnx", "segmentation-3.0.onnx"}));
  EXPECT_EQ(files_of("embeddings"), (std::vector<std::string>{"model.onnx", "tokenizer.json"}));
  // Two files in each of the two folders make four, so a row for any other folder fails here.
  EXPECT_EQ(rows->size(), 4u);
}

TEST(ModelTable, AnUnreadableTableNamesItsPath) {
  auto rows = read_model_table("/nonexistent/model-sources.tsv");
  ASSERT_FALSE(rows.has_value());
  // Only the path prefix is compared; the reason after it is left open and printed on failure.
  EXPECT_TRUE(rows.error().starts_with("/nonexistent/model-sources.tsv: ")) << rows.error();
}

}  // namespace
}  // namespace tavik::model_fetch
