/*
 * Runs the model installers against a ModelHost, whose catalogue and transport are passed to the
 * install calls, so the peer's request count shows what was fetched and what was taken from disk.
 * The streaming-model tests share one pattern: prepare the model's folder or its ".staging"
 * neighbour, install, then compare the files, the requests and the progress reports. The Installed
 * fixture holds the state for that pattern. The adoption tests need no host, because they move
 * folders and judge them by file sizes alone.
 */
#include "tavik/providers_http/model_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "tavik/providers_http_testing/model_host.h"
#include "tavik/providers_local_testing/tiny_speech_models.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_http {
namespace {

using providers_http_testing::ModelHost;
using providers_http_testing::read_bytes;
using providers_http_testing::sha256_hex;

using providers_local_testing::tiny_speech_models;

std::filesystem::path nemotron_source() { return tiny_speech_models() / "onnx" / "nemotron" / "good"; }

// Member order matters: folder is initialised from profile, so profile has to be declared before
// it. The progress callback captures this, so an Installed must stay where it was built and not be
// copied or moved.
struct Installed {
  ModelHost host;
  tavik::testing::TempDir profile;
  std::filesystem::path folder = profile / "models" / "nemotron";
  std::vector<std::uint64_t> reports;
  DownloadOptions options;

  Installed() {
    host.serve_nemotron(nemotron_source());
    host.serve_whisper("tiny", tiny_speech_models() / "ggml-tiny.bin");
    // Only the running byte count is recorded; the optional total is ignored. A test can therefore
    // check the first and last reports without depending on how many chunks were delivered.
    options.progress = [this](std::uint64_t done, std::optional<std::uint64_t>) { reports.push_back(done); };
  }
  // Dereferences the lookup directly, so the host's catalogue must hold the Nemotron row, which
  // the constructor arranges by serving that model.
  const ModelRow& row() const { return *find_asr_row(host.catalogue(), NEMOTRON_MODEL_ID); }
  // Reads options at the time of the call, so a test may change the cancel flag or the progress
  // callback after construction and still have it take effect.
  auto install() { return install_nemotron_model(host.catalogue(), folder, options, host.transport()); }
};

TEST(ModelInstall, TheStreamingModelIsAssembledInStagingAndAnInstalledOneIsLeftAlone) {
  Installed t;
  auto first = t.install();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(*first, t.folder / NEMOTRON_MODEL_ID);
  for (const auto& file : t.row().files) {
    EXPECT_EQ(read_bytes(*first / file.file_name), read_bytes(nemotron_source() / file.file_name));
  }
  EXPECT_FALSE(std::filesystem::exists(t.folder / (std::string(NEMOTRON_MODEL_ID) + ".staging")));
  ASSERT_FALSE(t.reports.empty());
  // Progress counts over the whole row, not per file: the last report equals the row's total
  // bytes, not the size of the last file.
  EXPECT_EQ(t.reports.back(), t.row().bytes);
  const std::size_t requests = t.host.peer().request_count();
  // One request per file also shows that nothing was fetched twice on a first install.
  EXPECT_EQ(requests, t.row().files.size());

  // Cleared so that the second install's silence can be seen: a complete model yields success with
  // no request and no progress report.
  t.reports.clear();
  ASSERT_TRUE(t.install().has_value());
  EXPECT_EQ(t.host.peer().request_count(), requests);
  EXPECT_TRUE(t.reports.empty());
}

// The public export names its int8 decoder and joiner decoder.int8.onnx and
// joiner.int8.onnx; the engine loads decoder.onnx and joiner.onnx.
TEST(ModelInstall, ThePublicLayoutIsFetchedByItsPublishedNamesAndStoredUnderTheEnginesNames) {
  ModelHost host;
  const auto source = tiny_speech_models() / "onnx" / "nemotron" / "public";
  host.serve_nemotron(source);
  tavik::testing::TempDir profile;
  auto installed = install_nemotron_model(host.catalogue(), profile / "models" / "nemotron", {}, host.transport());
  ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(*installed)) names.push_back(entry.path().filename());
  // A directory iterator gives its entries in no fixed order, so the names are sorted before the
  // comparison.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"decoder.onnx", "encoder.int8.onnx", "joiner.onnx", "tokens.txt"}));
  // Only the first entry spells out std::pair; the braced ones take their type from it. The
  // digests are compared across the renaming, so a decoder stored under the joiner's name would
  // fail here even though the set of names above was right.
  for (const auto& [stored, published] : {std::pair{"decoder.onnx", "decoder.int8.onnx"},
                                          {"joiner.onnx", "joiner.int8.onnx"},
                                          {"encoder.int8.onnx", "encoder.int8.onnx"},
                                          {"tokens.txt", "tokens.txt"}}) {
    EXPECT_EQ(sha256_hex(read_bytes(*installed / stored)), sha256_hex(read_bytes(source / published))) << stored;
  }
  std::vector<std::string> fetched;
  // Keeps what follows the last slash of the request target. Sorting afterwards leaves the order
  // of the downloads open, so only the set of published names is fixed.
  for (const auto& request : host.peer().requests()) fetched.push_back(request.target.substr(request.target.rfind('/') + 1));
  std::ranges::sort(fetched);
  EXPECT_EQ(fetched, (std::vector<std::string>{"decoder.int8.onnx", "encoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}));
  // The presence check must look for the stored names. If it looked for the published ones, a
  // complete install would count as missing and be fetched again.
  EXPECT_FALSE(model_files_missing(*find_asr_row(host.catalogue(), NEMOTRON_MODEL_ID), profile / "models" / "nemotron").value());
}

TEST(ModelInstall, VerifiedStagedFilesAreKeptAndAWrongOneIsFetchedAgain) {
  Installed t;
  const auto staging = t.folder / (std::string(NEMOTRON_MODEL_ID) + ".staging");
  std::filesystem::create_directories(staging);
  const auto& files = t.row().files;
  // The first file is staged with its right content and the second with wrong content, so one
  // install shows both outcomes; the remaining files are absent from staging.
  std::filesystem::copy_file(nemotron_source() / files[0].file_name, staging / files[0].file_name);
  // The stream is a temporary, so it is closed and its bytes written out by the end of this
  // statement, before install reads the staging folder.
  std::ofstream(staging / files[1].file_name) << "not the model";
  auto installed = t.install();
  ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
  // The correct first file costs no request, while the wrong second one costs the same as an
  // absent file. With a row of four files that makes three requests.
  EXPECT_EQ(t.host.peer().request_count(), files.size() - 1);
  // The kept file's bytes count as done from the start, so the first report already exceeds that
  // file's size. Without that, the total below could not be reached with one file skipped.
  EXPECT_GT(t.reports.front(), files[0].size_bytes);
  EXPECT_EQ(t.reports.back(), t.row().bytes);
  EXPECT_EQ(read_bytes(*installed / files[1].file_name), read_bytes(nemotron_source() / files[1].file_name));
}

TEST(ModelInstall, AnIncompleteFinalFolderIsReplacedWhole) {
  Installed t;
  const auto final_dir = t.folder / NEMOTRON_MODEL_ID;
  std::filesystem::create_directories(final_dir);
  // The final folder exists but holds none of the row's files, so its mere existence must not pass
  // for an install. The stray file must be gone afterwards, which shows that new files are not
  // merged into the old folder.
  std::ofstream(final_dir / "stale.bin") << "old";
  ASSERT_TRUE(t.install().has_value());
  EXPECT_FALSE(std::filesystem::exists(final_dir / "stale.bin"));
  EXPECT_FALSE(model_files_missing(t.row(), t.folder).value());
}

TEST(ModelInstall, AFailedSwapLeavesTheOldModelInstalled) {
  Installed t;
  ASSERT_TRUE(t.install().has_value());
  const auto final_dir = t.folder / NEMOTRON_MODEL_ID;
  // The extra file marks the old folder: a fresh install would not contain it, so finding it later
  // proves that the old folder itself was put back.
  std::ofstream(final_dir / "old.txt") << "the model that was there";
  // Taking one file away makes the model incomplete. Otherwise the next install would return early
  // and never reach the swap.
  std::filesystem::remove(final_dir / t.row().files.back().file_name);
  const auto staging = t.folder / (std::string(NEMOTRON_MODEL_ID) + ".staging");
  // The rename of staging onto the model's folder fails once; putting the
  // old folder back is let through.
  int failures = 0;
  // Set up after the first install, which must succeed undisturbed, and kept in scope until the
  // second one has run.
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path& path) {
        // The counter is the last operand of the condition, so it moves only for renames onto
        // final_dir. The first such rename finds 0 and gets EIO; the next finds 1 and passes,
        // which is needed because the restore targets the same path.
        return op == syncsafe::FileOp::Rename && path == final_dir && failures++ == 0 ? EIO : 0;
      },
      [](std::uint64_t) {});
  auto failed = t.install();
  ASSERT_FALSE(failed.has_value());
  // Compares only the start of the message, leaving the system's wording of the error open.
  EXPECT_TRUE(failed.error().to_string().starts_with("rename " + staging.string() + " -> " + final_dir.string()))
      << failed.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(final_dir / "old.txt"));
  EXPECT_TRUE(std::filesystem::exists(final_dir / t.row().files.front().file_name));
}

TEST(ModelInstall, ACancelBetweenFilesLeavesStagingForTheNextAttempt) {
  Installed t;
  t.options.cancel = std::make_shared<std::atomic<bool>>(false);
  // Replaces the fixture's recorder: the first progress report sets the flag, so the cancel
  // arrives once the download is under way and not before it starts.
  t.options.progress = [&](std::uint64_t, std::optional<std::uint64_t>) { t.options.cancel->store(true); };
  auto cancelled = t.install();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().to_string(), "download cancelled by user");
  EXPECT_TRUE(std::filesystem::exists(t.folder / (std::string(NEMOTRON_MODEL_ID) + ".staging")));
  EXPECT_TRUE(model_files_missing(t.row(), t.folder).value());
}

// A row whose files no digest pins is not downloaded: refused before any
// request or staging folder, and not tried again by the queue. The same
// row's files already in place are found by their sizes.
TEST(ModelInstall, AnUnpinnedRowIsRefusedBeforeAnythingIsFetchedButFoundWhenInPlace) {
  ModelHost host;
  host.serve_nemotron(nemotron_source(), false);
  tavik::testing::TempDir profile;
  const auto folder = profile / "models" / "nemotron";
  auto refused = install_nemotron_model(host.catalogue(), folder, {}, host.transport());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            std::string(NEMOTRON_MODEL_ID) +
                " has files without a pinned sha256 in the catalogue; a model that cannot be verified is not downloaded");
  EXPECT_TRUE(refused.error().refused);
  EXPECT_FALSE(refused.error().worth_retrying_later());
  EXPECT_EQ(host.peer().request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder / (std::string(NEMOTRON_MODEL_ID) + ".staging")));

  // The same unpinned row is now complete on disk, so the second call returns the folder instead
  // of the refusal. The request count staying at 0 shows that the files were found and not
  // fetched.
  std::filesystem::create_directories(folder / NEMOTRON_MODEL_ID);
  for (const auto& entry : std::filesystem::directory_iterator(nemotron_source())) {
    std::filesystem::copy_file(entry.path(), folder / NEMOTRON_MODEL_ID / entry.path().filename());
  }
  auto found = install_nemotron_model(host.catalogue(), folder, {}, host.transport());
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  EXPECT_EQ(*found, folder / NEMOTRON_MODEL_ID);
  EXPECT_EQ(host.peer().request_count(), 0u);
}

// Every file of the row at its size, sparse: the adoption looks at sizes.
void place_files(const std::filesystem::path& folder, const ModelRow& row) {
  std::filesystem::create_directories(folder);
  for (const auto& file : row.files) {
    // resize_file needs an existing file, so an empty one is created and closed first, then
    // extended to the catalogue's size without writing its content.
    std::ofstream(folder / file.file_name).close();
    std::filesystem::resize_file(folder / file.file_name, file.size_bytes);
  }
}

struct AdoptCase {
  // Becomes part of the GoogleTest name, so it must be unique in the table and made of letters,
  // digits or underscores.
  std::string name;
  bool release_build;       // the catalogue of a build with a release host
  bool shared_holds_shards;  // the shared folder holds the four shards, else the public file
  // Whether a folder under the build's own id exists beforehand; the test makes it empty.
  bool own_folder_there;
  bool moves;
};

class BuiltinAdoption : public ::testing::TestWithParam<AdoptCase> {};

// Before the built-in model's layouts had ids of their own, every build
// installed it in "llm/gemma-4-e4b-it-q4". A build whose layout now has
// another id takes an install of its own layout from there; an install of
// the other layout stays where that layout's build finds it.
TEST_P(BuiltinAdoption, MovesOnlyThisBuildsLayoutOutOfTheSharedFolder) {
  const AdoptCase& c = GetParam();
  tavik::testing::TempDir profile;
  const auto folder = profile / "models" / "llm";
  const ModelCatalogue catalogue = model_catalogue_for(c.release_build ? "https://mirror.example/releases/" : "");
  const ModelCatalogue& shards = c.release_build ? catalogue : model_catalogue_for("https://mirror.example/releases/");
  // What the shared folder holds is chosen apart from which build is asking, so a release build
  // can meet the public file, as in the second case.
  const ModelRow& held = c.shared_holds_shards ? shards.llm : model_catalogue_for("").llm;
  place_files(folder / BUILTIN_LLM_ID, held);
  if (c.own_folder_there) std::filesystem::create_directories(folder / catalogue.llm.id);

  EXPECT_EQ(adopt_builtin_install_of_shared_id(catalogue, folder), c.moves);
  // The shared folder may vanish only when its content moved to a different id. In the first case
  // moves is true and the ids differ, so it must be gone; in the other cases it must still be
  // there.
  EXPECT_EQ(std::filesystem::exists(folder / BUILTIN_LLM_ID), !c.moves || catalogue.llm.id == BUILTIN_LLM_ID);
  if (c.moves) {
    EXPECT_FALSE(model_files_missing(catalogue.llm, folder).value());
    // The move emptied the shared place, so a repeated call finds nothing to take and reports
    // false.
    EXPECT_FALSE(adopt_builtin_install_of_shared_id(catalogue, folder)) << "done once";
  }
}

// In the third case the build's own folder is empty, yet nothing moves: its presence alone is
// enough to keep an existing folder from being replaced.
INSTANTIATE_TEST_SUITE_P(
    Table, BuiltinAdoption,
    ::testing::Values(AdoptCase{"ReleaseBuildTakesItsShards", true, true, false, true},
                      AdoptCase{"ReleaseBuildLeavesThePublicFile", true, false, false, false},
                      AdoptCase{"ReleaseBuildLeavesTheShardsWhenItsFolderIsThere", true, true, true, false},
                      AdoptCase{"PublicBuildFindsItsFileWhereItIs", false, false, false, false}),
    [](const ::testing::TestParamInfo<AdoptCase>& info) { return info.param.name; });

TEST(ModelInstall, AWhisperFileIsVerifiedInPlaceOrFetchedAgain) {
  Installed t;
  const auto models = t.profile / "models";
  auto first = install_whisper_model(t.host.catalogue(), "tiny", models, {}, t.host.transport());
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(*first, models / "ggml-tiny.bin");
  EXPECT_EQ(t.host.peer().request_count(), 1u);
  ASSERT_TRUE(install_whisper_model(t.host.catalogue(), "tiny", models, {}, t.host.transport()).has_value());
  EXPECT_EQ(t.host.peer().request_count(), 1u);
  // Truncates the installed file to other content under the same name, so a check for existence
  // alone would accept it. The third install must notice and make exactly one more request.
  std::ofstream(models / "ggml-tiny.bin", std::ios::binary | std::ios::trunc) << "tampered";
  ASSERT_TRUE(install_whisper_model(t.host.catalogue(), "tiny", models, {}, t.host.transport()).has_value());
  EXPECT_EQ(t.host.peer().request_count(), 2u);
  EXPECT_EQ(read_bytes(models / "ggml-tiny.bin"), read_bytes(tiny_speech_models() / "ggml-tiny.bin"));

  // The argument is a size name such as "tiny", not a file name, so a file name is rejected with
  // the list of known sizes.
  auto unknown = install_whisper_model(t.host.catalogue(), "ggml-medium.bin", models, {}, t.host.transport());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().to_string(),
            "unknown whisper model size ggml-medium.bin; known sizes: tiny, tiny.en, base, base.en, small, small.en, "
            "medium, medium.en, large-v3, large-v3-turbo");
  auto llm = install_builtin_llm(t.host.catalogue(), "ggml-tiny.bin", models / "llm", {}, t.host.transport());
  ASSERT_FALSE(llm.has_value());
  EXPECT_EQ(llm.error().to_string(), "unknown LLM model ggml-tiny.bin");
}

}  // namespace
}  // namespace tavik::providers_http
