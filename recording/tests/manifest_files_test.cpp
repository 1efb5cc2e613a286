// manifest.json on disk: reading, the read-change-write updates (written
// only when the text changes, never losing a concurrent update), the
// record of denoised chunks, the manifest probe and the chunk rows.

#include "tavik/recording/manifest_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tavik/recording/manifest_changes.h"
#include "tavik/recording/manifest_probe.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/testing/temp_dir.h"

// Cases name only the members they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tavik::recording {
namespace {

namespace fs = std::filesystem;

// This text is valid but not laid out as encode_manifest lays it out. Tests rely on that: an
// update rewrites a file holding this text even if nothing changes. The chunk indexes start at 1,
// which leaves 0 free for a chunk inserted in front.
const std::string MINIMAL =
    R"({"schema_version":4,"session_id":"s","created_at_unix_seconds":1,"sample_rate":16000,"channels":1,)"
    R"("meeting_id":"m","chunks":[)"
    R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"chunks/0001/mic.wav"},)"
    R"({"index":2,"started_at_unix_seconds":2,"mic_wav_relative":"chunks/0002/mic.wav"}]})";

// Writes straight to the path without write_manifest, so a test can plant broken text. The
// temporary stream closes at the end of the statement, so the text is in the file before the next
// call reads it.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Returns the raw bytes on disk, with no decoding or unsealing. A file that cannot be opened gives
// an empty string.
std::string get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ManifestFiles : public ::testing::Test {
 protected:
  fs::path manifest_path() const { return m_dir / "manifest.json"; }
  // A function that returns a value cannot use ASSERT macros, so a failed read is recorded with
  // EXPECT and an empty session is returned to let the test go on. The message after the macro is
  // evaluated only on failure, when error() is valid.
  LoadedSession load() {
    auto loaded = read_manifest(m_dir.path());
    EXPECT_TRUE(loaded.has_value()) << loaded.error().message;
    return loaded.value_or(LoadedSession{});
  }
  testing::TempDir m_dir;
};

TEST_F(ManifestFiles, ReadErrorsNameTheirCause) {
  // A missing folder has its own error kind; an existing folder without manifest.json is reported
  // as an io error instead.
  auto missing_folder = read_manifest(m_dir / "nope");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().message, "session directory not found: " + (m_dir / "nope").string());
  EXPECT_EQ(missing_folder.error().kind, ManifestError::Kind::SessionNotFound);

  auto missing_file = read_manifest(m_dir.path());
  ASSERT_FALSE(missing_file.has_value());
  EXPECT_TRUE(missing_file.error().message.starts_with("io error at " + manifest_path().string() + ": "))
      << missing_file.error().message;

  // An empty object is well-formed JSON, so the error comes from decoding the fields and names the
  // missing one.
  put(manifest_path(), "{}");
  auto undecodable = read_manifest(m_dir.path());
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_TRUE(
      undecodable.error().message.starts_with("manifest decode/encode error: missing field `schema_version` at line 1 "
                                              "column "))
      << undecodable.error().message;
}

TEST_F(ManifestFiles, WriteThenReadGivesTheSameManifest) {
  put(manifest_path(), MINIMAL);
  LoadedSession loaded = load();
  loaded.manifest.title = "Weekly";
  // write_manifest takes the folder and finished text, so the caller encodes first and handles an
  // encoding failure itself.
  ASSERT_TRUE(write_manifest(m_dir.path(), encode_manifest(loaded.manifest).value()).has_value());
  EXPECT_EQ(load().manifest, loaded.manifest);
}

TEST_F(ManifestFiles, UpdateThatChangesNothingLeavesTheFileAlone) {
  // Decoding and encoding MINIMAL first puts exactly the text on disk that an update would
  // produce. Without this step the layout alone would cause a write.
  put(manifest_path(), encode_manifest(json::read<SessionManifest>(MINIMAL).value()).value());
  // Moving the time back a whole day makes any rewrite visible, even where file times are coarse.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(manifest_path(), old_time);
  LoadedSession loaded = load();
  ASSERT_TRUE(update_manifest(loaded, [](SessionManifest&) {}).has_value());
  EXPECT_EQ(fs::last_write_time(manifest_path()), old_time);
}

TEST_F(ManifestFiles, UpdateRewritesAnotherLayoutEvenWithoutAChange) {
  // The decision to write compares text, not content: the decoded manifest is the same before and
  // after, yet the file is replaced by its encoded form.
  put(manifest_path(), MINIMAL);
  LoadedSession loaded = load();
  ASSERT_TRUE(update_manifest(loaded, [](SessionManifest&) {}).has_value());
  EXPECT_EQ(get(manifest_path()), encode_manifest(loaded.manifest).value());
}

TEST_F(ManifestFiles, UpdateChangesTheFileNotTheSessionsMemory) {
  put(manifest_path(), MINIMAL);
  LoadedSession loaded = load();
  // The update starts from the file, applies the callback to what it read and then stores the
  // result in the session. A change made only in memory is therefore lost on both sides; changes
  // that must last belong in the callback.
  loaded.manifest.title = "only in memory";
  ASSERT_TRUE(update_manifest(loaded, [](SessionManifest& m) { m.language = "de"; }).has_value());
  EXPECT_FALSE(loaded.manifest.title.has_value());
  EXPECT_EQ(loaded.manifest.language, "de");
  EXPECT_EQ(load().manifest, loaded.manifest);
}

TEST_F(ManifestFiles, FailedUpdateLeavesSessionAndFile) {
  put(manifest_path(), MINIMAL);
  LoadedSession loaded = load();
  // The file is cut off only after the session was loaded, so the failure happens in the update's
  // own read.
  put(manifest_path(), "{\"schema_version\":");
  // Shows that the callback does not run when the read fails. The session then still holds the
  // manifest it loaded earlier, and the broken text stays on disk.
  bool changed = false;
  auto result = update_manifest(loaded, [&](SessionManifest&) { changed = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ManifestError::Kind::Decode);
  EXPECT_FALSE(changed);
  EXPECT_EQ(loaded.manifest.session_id, "s");
  EXPECT_EQ(get(manifest_path()), "{\"schema_version\":");
}

TEST_F(ManifestFiles, TwoThreadsUpdatingOneManifestLoseNothing) {
  put(manifest_path(), MINIMAL);
  // One thread adds 0 to 59 and the other 1000 to 1059. The ranges do not overlap, so a lost
  // update shows up as one particular missing number.
  constexpr std::uint32_t PER_THREAD = 60;
  const auto worker = [&](std::uint32_t base) {
    // Each thread has its own session, so the file is all they share. Each session goes stale
    // whenever the other thread writes, which is harmless only because every update reads the file
    // again.
    LoadedSession session = load();
    for (std::uint32_t i = 0; i < PER_THREAD; ++i) {
      auto result = update_manifest(session, [&](SessionManifest& m) { m.mixed_clusters.push_back(base + i); });
      // ASSERT inside a lambda leaves only the lambda. The worker stops early, and the comparison
      // at the end then fails as well.
      ASSERT_TRUE(result.has_value()) << result.error().message;
    }
  };
  std::thread first(worker, 0);
  std::thread second(worker, 1000);
  first.join();
  second.join();
  std::vector<std::uint32_t> clusters = load().manifest.mixed_clusters;
  // How the two threads interleave is up to the scheduler, so only the sorted content can be
  // compared.
  std::sort(clusters.begin(), clusters.end());
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < PER_THREAD; ++i) expected.push_back(i);
  for (std::uint32_t i = 0; i < PER_THREAD; ++i) expected.push_back(1000 + i);
  EXPECT_EQ(clusters, expected);
}

TEST_F(ManifestFiles, SpeakerUpdatesGoThroughTheFile) {
  put(manifest_path(), MINIMAL);
  LoadedSession loaded = load();
  // The three calls take the same arguments as the diarization, enrolled label and mixed cluster
  // changes. The later calls must build on what the earlier ones wrote, so the side and the count
  // from this first call have to be there at the end.
  ASSERT_TRUE(
      rewrite_manifest_for_speakers_3(
          loaded, {.current_clusters = {0}, .sides = {{0, Side::Room}}, .source = DiarizeSource::Auto, .found = 1})
          .has_value());
  ASSERT_TRUE(rewrite_manifest_for_speakers_2(
                  loaded, {.cluster_id = 0, .display_name = "Ann", .voiceprint_id = "v", .contact_id = "c"})
                  .has_value());
  // MINIMAL has no mixed clusters, so keeping {0} keeps nothing and appending {0} gives a single
  // 0.
  ASSERT_TRUE(rewrite_manifest_for_speakers(loaded, {0}, {0}, 0.25F).has_value());
  const SessionManifest on_disk = load().manifest;
  EXPECT_EQ(on_disk, loaded.manifest);
  EXPECT_EQ(on_disk.cluster_sides, (std::vector<ClusterSide>{{0, Side::Room}}));
  ASSERT_EQ(on_disk.speaker_map.size(), 1U);
  EXPECT_EQ(on_disk.speaker_map[0].display_name, "Ann");
  EXPECT_EQ(on_disk.mixed_clusters, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(on_disk.speaker_separation, 0.25F);
  EXPECT_EQ(on_disk.diarize_count, (DiarizeCount{DiarizeSource::Auto, std::nullopt, 1}));
}

TEST_F(ManifestFiles, DenoisedChunksLandOnTheirIndexWhateverTheListDid) {
  put(manifest_path(), MINIMAL);
  const fs::path folder = m_dir.path();
  // The callback gets the chunks as they were read before it ran. Its results are applied to the
  // file as it stands afterwards and are matched by chunk index, because positions can shift in
  // the meantime.
  auto result = rewrite_manifest_chunks(folder, [&](std::vector<ChunkManifest> chunks, const fs::path& where) {
    EXPECT_EQ(where, folder);
    EXPECT_EQ(chunks.size(), 2U);
    // Meanwhile a chunk numbered before the others joins the file, so
    // every list position moves by one.
    LoadedSession session = load();
    EXPECT_TRUE(update_manifest(session, [](SessionManifest& m) {
                  ChunkManifest early;
                  early.index = 0;
                  early.mic_wav_relative = "chunks/0000/mic.wav";
                  m.chunks.insert(m.chunks.begin(), early);
                }).has_value());
    // The entries are out of order on purpose. Index 7 matches no chunk and is ignored without an
    // error. The second entry for index 1 leads out of the session folder and must not displace
    // the first.
    return std::vector<DenoisedChunk>{{2, "chunks/0002/mic_dn.wav"},
                                      {1, "chunks/0001/mic_dn.wav"},
                                      {7, "chunks/0007/mic_dn.wav"},
                                      {1, "../../elsewhere.wav"}};
  });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const SessionManifest manifest = load().manifest;
  ASSERT_EQ(manifest.chunks.size(), 3U);
  // Chunk 0 joined while the callback ran and has no denoised file. Matching by position would
  // have given it the path of chunk 1, which was first in the list the callback saw.
  EXPECT_FALSE(manifest.chunks[0].mic_dn_wav_relative.has_value());
  EXPECT_EQ(manifest.chunks[1].mic_dn_wav_relative, fs::path("chunks/0001/mic_dn.wav"));
  EXPECT_EQ(manifest.chunks[2].mic_dn_wav_relative, fs::path("chunks/0002/mic_dn.wav"));
}

TEST_F(ManifestFiles, NothingDenoisedAndTheExactTextMeansNoWrite) {
  put(manifest_path(), encode_manifest(json::read<SessionManifest>(MINIMAL).value()).value());
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(manifest_path(), old_time);
  // An empty result still goes through the comparison of texts; no write happens because the file
  // already holds the encoded form.
  auto result = rewrite_manifest_chunks(
      m_dir.path(), [](std::vector<ChunkManifest>, const fs::path&) { return std::vector<DenoisedChunk>{}; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(fs::last_write_time(manifest_path()), old_time);
}

// A session folder below a registered sessions root, with a content key
// held: manifest.json is stored sealed.
class SealedManifest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(m_folder); }
  // Must stay declared before m_folder, whose initializer uses it: members are initialized in
  // declaration order.
  sealfile::testing::SealedProfile m_profile;
  fs::path m_folder = m_profile / "sessions" / "s1";
};

TEST_F(SealedManifest, UpdatesReadAndWriteTheSealedFile) {
  // The text handed over is plain; write_manifest does the sealing. The raw bytes then begin with
  // the marker TSS1, while read_manifest returns the decoded content.
  ASSERT_TRUE(write_manifest(m_folder, MINIMAL).has_value());
  EXPECT_EQ(get(m_folder / "manifest.json").substr(0, 4), "TSS1");
  auto loaded = read_manifest(m_folder);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  // Updates from two threads and sealed writes of other files of the same
  // folder all take the one folder lock.
  const auto worker = [&](std::uint32_t base) {
    // Both threads start from copies of the same loaded session, so each one is out of date as
    // soon as the other has written.
    LoadedSession session = *loaded;
    for (std::uint32_t i = 0; i < 20; ++i) {
      auto result = update_manifest(session, [&](SessionManifest& m) { m.mixed_clusters.push_back(base + i); });
      ASSERT_TRUE(result.has_value()) << result.error().message;
      ASSERT_TRUE(sealfile::write_session_file(m_folder / "notes.json", std::to_string(base + i)).has_value());
    }
  };
  std::thread first(worker, 0);
  std::thread second(worker, 100);
  first.join();
  second.join();
  EXPECT_EQ(get(m_folder / "manifest.json").substr(0, 4), "TSS1");
  auto after = read_manifest(m_folder);
  ASSERT_TRUE(after.has_value()) << after.error().message;
  // Two threads with 20 updates each give 40 entries; a smaller number means that one update
  // overwrote another.
  EXPECT_EQ(after->manifest.mixed_clusters.size(), 40U);
  // The probe reads the sealed file too. The chunks of MINIMAL say nothing about voice processing,
  // and a chunk without that member counts as off.
  EXPECT_EQ(probe_manifest(m_folder), (CaptureFacts{"", true, VoiceProcessing::AllOff}));
}

struct ProbeCase {
  std::string text;
  CaptureFacts facts;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

// probe_manifest returns plain facts without an error, so unreadable text must also lead to a
// usable answer.
TEST_P(Probe, AnswersTheCaptureFacts) {
  testing::TempDir dir;
  put(dir / "manifest.json", GetParam().text);
  EXPECT_EQ(probe_manifest(dir.path()), GetParam().facts) << GetParam().text;
}

// Text that fails to parse gives no description, one local speaker and MixedOrUnknown. A repeated
// member, a number in place of a bool or stray text after the chunks has the same effect, even if
// usable values came earlier. In readable text a null speaker flag counts as true, no chunks means
// AllOff, and one processed chunk beside chunks that do not say gives MixedOrUnknown. Arrays are
// accepted in place of objects, with the members taken by position.
INSTANTIATE_TEST_SUITE_P(
    Cases, Probe,
    ::testing::Values(
        ProbeCase{"", {std::nullopt, true, VoiceProcessing::MixedOrUnknown}},
        ProbeCase{"not json", {std::nullopt, true, VoiceProcessing::MixedOrUnknown}},
        ProbeCase{R"({"chunks":[{"mic_voice_processed":1}]})", {std::nullopt, true, VoiceProcessing::MixedOrUnknown}},
        ProbeCase{R"({"mic_source_description":"A","mic_source_description":"B"})",
                  {std::nullopt, true, VoiceProcessing::MixedOrUnknown}},
        ProbeCase{R"({"x":[1,{"y":2}],"single_local_speaker":null})", {std::nullopt, true, VoiceProcessing::AllOff}},
        ProbeCase{R"({"mic_source_description":"Desk mic","single_local_speaker":false,)"
                  R"("chunks":[{"mic_voice_processed":true,"index":1},{"mic_voice_processed":true}]})",
                  {"Desk mic", false, VoiceProcessing::AllOn}},
        ProbeCase{R"({"chunks":[{"mic_voice_processed":true},{},[]]})",
                  {std::nullopt, true, VoiceProcessing::MixedOrUnknown}},
        ProbeCase{R"(["Desk mic", null, [[true]]])", {"Desk mic", true, VoiceProcessing::AllOn}},
        ProbeCase{R"({"chunks":[]} x)", {std::nullopt, true, VoiceProcessing::MixedOrUnknown}}));

TEST(Probe, MissingFolderGivesTheDefaultAnswer) {
  EXPECT_EQ(probe_manifest("/nonexistent/tavik/session"), CaptureFacts{});
}

// An empty error means that reading must succeed and give the rows; otherwise only the error
// message is compared.
struct RowCase {
  std::string text;
  std::vector<ChunkRow> rows;
  std::string error;
};

class ChunkRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(ChunkRows, ReadsIndexAndWholeSeconds) {
  // The function reads the whole array from the reader, not a single row.
  json::Reader reader(GetParam().text);
  auto rows = deserialize_chunk_row(reader);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    EXPECT_EQ(*rows, GetParam().rows);
  } else {
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().message(), GetParam().error);
  }
}

// The ceiling for whole seconds: a duration too large for the type stops here instead of wrapping.
constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();

// Rows list seconds first, then index. Seconds round up, so 299.2 gives 300 and 12.5 gives 13;
// -3.7 becomes 0 and 1e300 becomes MAX_U64. A missing or null member stays unset, and a row may be
// an array, even a short or empty one. The index is stricter: -1 and 2.0 are both refused, the
// latter although its value is whole. One bad row fails the whole list.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkRows,
    ::testing::Values(RowCase{R"([{"index":3,"duration_seconds":299.2,"mic_wav_relative":"x"}])", {{300, 3}}, ""},
                      RowCase{R"([{},[],{"duration_seconds":null,"index":null}])", {{}, {}, {}}, ""},
                      RowCase{"[[12.5, 4],[12.5]]", {{13, 4}, {13, std::nullopt}}, ""},
                      RowCase{R"([{"duration_seconds":-3.7},{"duration_seconds":1e300},{"duration_seconds":0}])",
                              {{0, std::nullopt}, {MAX_U64, std::nullopt}, {0, std::nullopt}},
                              ""},
                      RowCase{R"([{"duration_seconds":"300"}])", {}, "invalid type: string \"300\", expected f64"},
                      RowCase{R"([{"index":-1}])", {}, "invalid value: integer `-1`, expected u32"},
                      RowCase{R"([{"index":2.0}])", {}, "invalid type: floating point `2.0`, expected u32"},
                      RowCase{"null", {}, "invalid type: null, expected a sequence"},
                      RowCase{"[5]", {}, "invalid type: integer `5`, expected struct C"}));

}  // namespace
}  // namespace tavik::recording
