#include "tavik/library/session_deletion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "library_test_support.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/library/recordings_storage.h"
#include "tavik/library/session_folders.h"

namespace tavik::library {
namespace {

namespace fs = std::filesystem;
using foundation::AppError;
using test::LibraryProfile;

TEST(SessionDeletionTest, RemovesTheWholeFolder) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-1", 1);
  session.storage = testing::Storage::Sealed;
  session.speech = {"hello"};
  profile.write(session);
  test::write_text(profile.folder("tavik-1") / "chunks" / "0001" / "mic.wav", "RIFF");
  ASSERT_TRUE(delete_session_folder(profile.state(), "tavik-1").has_value());
  EXPECT_FALSE(fs::exists(profile.folder("tavik-1")));
  EXPECT_EQ(delete_session_folder(profile.state(), "tavik-1").error(), AppError::session_not_found("tavik-1"));
}

TEST(SessionDeletionTest, RefusesBadIdsLinksAndASessionBeingFinalized) {
  LibraryProfile profile;
  for (const char* id : {"", ".", "..", "../x", "a/b", ".hidden", "a b"}) {
    EXPECT_EQ(delete_session_folder(profile.state(), id).error(),
              AppError::config(std::string("invalid session id: ") + id))
        << id;
  }
  // A link in the sessions folder is not a session; what it points at stays.
  fs::create_directories(profile.path() / "elsewhere");
  fs::create_directory_symlink(profile.path() / "elsewhere", profile.folder("linked"));
  EXPECT_EQ(delete_session_folder(profile.state(), "linked").error(), AppError::session_not_found("linked"));
  EXPECT_TRUE(fs::exists(profile.path() / "elsewhere"));

  profile.write(test::plain_session("tavik-2", 2));
  {
    auto finalizing = finalize::claim_finalize_slot("tavik-2");
    ASSERT_TRUE(finalizing.has_value());
    EXPECT_EQ(delete_session_folder(profile.state(), "tavik-2").error(),
              AppError::config(std::string(FINALIZE_RUNS_TEXT)));
    EXPECT_TRUE(fs::exists(profile.folder("tavik-2") / "manifest.json"));
  }
  EXPECT_TRUE(delete_session_folder(profile.state(), "tavik-2").has_value());
}

// One second of a tone as meeting.opus, written the way the finalize
// writes it (sealed in a sealed folder).
void write_meeting_opus(const fs::path& folder) {
  std::vector<std::int16_t> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.1));
  }
  ASSERT_TRUE(compress::encode_ogg_opus(tone, 1, 16000, 24, folder / "meeting.opus", folder / "meeting.opus"));
}

void write_chunk_audio(const fs::path& folder, std::size_t bytes) {
  test::write_text(folder / "chunks" / "0001" / "mic.wav", std::string(bytes, 'm'));
  test::write_text(folder / "chunks" / "0001" / "system.wav", std::string(bytes, 's'));
}

class RecordingsStorageTest : public ::testing::Test {
 protected:
  // "done": finalized with a good archive, the one deletable session.
  // "open": not finalized (the recording just stopped, finalize pending).
  // "noopus": finalized, meeting.opus missing. "broken": its meeting.opus
  // does not decode. "nomanifest": chunk audio without a manifest.
  // "foreign": a manifest sealed to a key nobody holds. "recording": the
  // recording in progress holds it.
  void SetUp() override {
    for (const char* id : {"done", "open", "noopus", "broken", "foreign", "recording"}) {
      auto session = test::plain_session(id, 1'700'000'000);
      session.storage = std::string_view(id) == "foreign" ? testing::Storage::Foreign : testing::Storage::Sealed;
      session.chunk_seconds = {1};
      if (std::string_view(id) != "open") session.finalized_at_unix_seconds = 1'700'000'100;
      profile.write(session);
      write_chunk_audio(profile.folder(id), 1000);
      const std::string_view name(id);
      if (name != "noopus" && name != "broken" && name != "foreign") write_meeting_opus(profile.folder(id));
    }
    test::write_text(profile.folder("broken") / "meeting.opus", "OggS but nothing more");
    // No sealed file can be written where no key is held; only the
    // unreadable manifest keeps this one.
    test::write_text(profile.folder("foreign") / "meeting.opus", "OggS");
    write_chunk_audio(profile.folder("nomanifest"), 500);
    // Files that are not WAV audio by the exact extension count nothing.
    test::write_text(profile.folder("done") / "chunks" / "0001" / "x.WAV", "12345");
    test::write_text(profile.folder("done") / "chunks" / "0001" / "x.wav.tmp", "12345");
    test::write_text(profile.folder("done") / "chunks" / ".wav", "12345");
  }

  LibraryProfile profile;
  SessionBusy busy = [](std::string_view id) { return id == "recording"; };
};

TEST_F(RecordingsStorageTest, OnlyAFinalizedSessionWithADecodingArchiveGivesUpItsChunks) {
  const auto before = recordings_stats_scan(profile.path(), busy);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->session_count, 7u);
  EXPECT_EQ(before->wav_bytes, 6u * 2000 + 1000);
  // "broken" is not deletable: its archive does not decode, so it cannot
  // stand in for the chunks.
  EXPECT_EQ(before->deletable_session_count, 1u);
  EXPECT_EQ(before->deletable_bytes, 2000u);
  const std::uint64_t opus = before->opus_bytes;
  EXPECT_GT(opus, 0u);

  std::vector<std::string> reports;
  const auto deleted = recordings_delete_all(
      profile.path(), busy, [&](const DeleteProgress& progress) { reports.push_back(*json::write(progress)); });
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->deleted_sessions, 1u);
  EXPECT_EQ(deleted->freed_bytes, 2000u);
  EXPECT_EQ(reports, std::vector<std::string>{R"({"done":1,"total":1,"current":"done"})"});

  // The chunk folder is empty and the manifest names no audio file, but
  // keeps the session's length.
  EXPECT_TRUE(fs::is_empty(profile.folder("done") / "chunks"));
  const auto manifest = read_manifest_in_folder(profile.folder("done"));
  ASSERT_TRUE(manifest.has_value());
  ASSERT_EQ(manifest->chunks.size(), 1u);
  EXPECT_TRUE(manifest->chunks[0].mic_wav_relative.empty());
  EXPECT_TRUE(manifest->chunks[0].system_wav_relative.empty());
  EXPECT_EQ(manifest->chunks[0].duration_seconds, std::optional<std::uint64_t>(1));
  EXPECT_TRUE(fs::exists(profile.folder("done") / "meeting.opus"));

  // Every other session keeps its audio.
  for (const char* id : {"open", "noopus", "broken", "foreign", "recording", "nomanifest"}) {
    EXPECT_TRUE(fs::exists(profile.folder(id) / "chunks" / "0001" / "mic.wav")) << id;
  }
  const auto after = recordings_stats_scan(profile.path(), busy);
  EXPECT_EQ(after->opus_bytes, opus);
  EXPECT_EQ(after->wav_bytes, 5u * 2000 + 1000);
  EXPECT_EQ(after->deletable_session_count, 0u);
}

// A session a finalize takes between the listing and its turn keeps its
// chunks, and the progress still reaches its total.
TEST_F(RecordingsStorageTest, AFolderTakenDuringTheDeletionKeepsItsChunksAndTheProgressReachesItsTotal) {
  std::vector<DeleteProgress> reports;
  int looks = 0;
  SessionBusy busy_later = [&](std::string_view id) {
    // The first look is the listing's; the second, at the folder's turn,
    // finds it held.
    return id == "recording" || (id == "done" && ++looks > 1);
  };
  const auto deleted = recordings_delete_all(profile.path(), busy_later,
                                             [&](const DeleteProgress& progress) { reports.push_back(progress); });
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->deleted_sessions, 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].done, reports[0].total);
  EXPECT_TRUE(fs::exists(profile.folder("done") / "chunks" / "0001" / "mic.wav"));
}

TEST_F(RecordingsStorageTest, ALockedVaultOrARunningFinalizeKeepsEverything) {
  {
    auto finalizing = finalize::claim_finalize_slot("done");
    ASSERT_TRUE(finalizing.has_value());
    EXPECT_EQ(recordings_stats_scan(profile.path(), busy)->deletable_session_count, 0u);
    EXPECT_EQ(recordings_delete_all(profile.path(), busy, {})->deleted_sessions, 0u);
  }
  profile.lock();
  EXPECT_EQ(recordings_stats_scan(profile.path(), busy)->deletable_session_count, 0u);
  EXPECT_EQ(recordings_delete_all(profile.path(), busy, {})->deleted_sessions, 0u);
  EXPECT_TRUE(fs::exists(profile.folder("done") / "chunks" / "0001" / "mic.wav"));
}

TEST(RecordingsStorageEmptyTest, NoSessionsFolderCountsNothing) {
  LibraryProfile profile;
  fs::remove_all(profile.sessions());
  const auto stats = recordings_stats_scan(profile.path(), {});
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(*json::write(*stats),
            R"({"session_count":0,"wav_bytes":0,"opus_bytes":0,"deletable_session_count":0,"deletable_bytes":0})");
  int reports = 0;
  const auto deleted = recordings_delete_all(profile.path(), {}, [&](const DeleteProgress&) { ++reports; });
  EXPECT_EQ(*json::write(*deleted), R"({"deleted_sessions":0,"freed_bytes":0})");
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace tavik::library
