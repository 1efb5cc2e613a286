// The integrity check of finished sessions: which derived files are
// planned, and their rebuilding by the repair command and the start-up
// pass.

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "file_helpers.h"
#include "recorded_events.h"
#include "session_fixture.h"
#include "tavik/finalize/integrity.h"
#include "tavik/testing/captured_log.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;
using enum RepairAction;

// A finished session with its raw transcript.
fs::path finished_session(const test::TestProfile& profile, const std::string& id,
                          const test::ManifestTweak& tweak = {}) {
  const auto folder =
      profile.make_session(id, {{test::speech("hello there"), test::silence(400)}}, [&](recording::SessionManifest& m) {
        m.finalized_at_unix_seconds = m.created_at_unix_seconds + 10;
        if (tweak) tweak(m);
      });
  test::write_transcript(folder / "transcript.json",
                         test::two_track_transcript(id, {{{test::segment(0, 900, "hello there")}, {}}}));
  return folder;
}

TEST(Integrity, ASessionWithOnlyMeetingOpusLeftGetsItsTranscriptFilesBackAndKeepsItsAudio) {
  test::TestProfile profile(true);
  const auto folder = finished_session(profile, "archived");
  auto events = std::make_shared<test::RecordedEvents>();
  const auto app = test::profile_app(profile, events);
  ASSERT_EQ(rebuild_session_artifact(app->context, "archived", BuildOpus), FinalizeResult<void>());
  const std::string opus = test::raw_bytes(folder / "meeting.opus");
  ASSERT_FALSE(opus.empty());
  // The chunk audio went to save space; the derived transcript files were lost.
  fs::remove_all(folder / "chunks");

  EXPECT_EQ(repair_session_artifacts(folder, false), (std::vector<RepairAction>{Dedup, RerenderMd}));
  EXPECT_EQ(repair_session_body(*app, "archived"), 2u);
  EXPECT_TRUE(test::is_sealed(folder / "transcript.dedup.json"));
  EXPECT_NE(test::plaintext(folder / "transcript.md").find("**Me**: Hello there"), std::string::npos)
      << test::plaintext(folder / "transcript.md");
  EXPECT_EQ(test::raw_bytes(folder / "meeting.opus"), opus);
  EXPECT_EQ(events->events(), (std::vector<std::pair<std::string, std::string>>{
                                  {"library:changed", R"({"kind":"updated","session_id":"archived"})"}}));
  // Nothing is left to repair.
  EXPECT_EQ(repair_session_artifacts(folder, false), std::vector<RepairAction>{});
  EXPECT_EQ(repair_session_body(*app, "archived"), 0u);
  EXPECT_EQ(events->events().size(), 1u);
}

// After an edit of a session (a split, a cut) the files the edit made
// stale are rebuilt without asking anything of the AI: the dedup, the
// Markdown and the compressed audio; nothing when all are current.
TEST(Integrity, TheCheckAfterAnEditRebuildsWhatIsMissingAndOnlyThat) {
  test::TestProfile profile(false);
  const auto folder = finished_session(profile, "edited");
  auto events = std::make_shared<test::RecordedEvents>();
  const auto app = test::profile_app(profile, events);
  EXPECT_EQ(check_session_integrity(app->context, "edited"), 3u);
  EXPECT_TRUE(fs::exists(folder / "transcript.dedup.json"));
  EXPECT_TRUE(fs::exists(folder / "transcript.md"));
  EXPECT_TRUE(fs::exists(folder / "meeting.opus"));
  EXPECT_FALSE(fs::exists(folder / "summary.json")) << "no AI file";
  EXPECT_EQ(check_session_integrity(app->context, "edited"), 0u);

  fs::remove(folder / "transcript.md");
  EXPECT_EQ(check_session_integrity(app->context, "edited"), 1u);
  EXPECT_EQ(check_session_integrity(app->context, "nowhere"), 0u);
  EXPECT_TRUE(events->events().empty()) << "the edit announces its own change";
}

TEST(Integrity, PlansFollowWhatIsOnDisk) {
  test::TestProfile profile(false);
  const auto fresh = finished_session(profile, "fresh");
  EXPECT_EQ(repair_session_artifacts(fresh, false), (std::vector<RepairAction>{Dedup, RerenderMd, BuildOpus}));
  EXPECT_EQ(repair_session_artifacts(fresh, true),
            (std::vector<RepairAction>{Dedup, RerenderMd, BuildOpus, Summary, Chapters}));

  // The manifest layer refuses a chunk path that leaves the folder, so such
  // a session plans nothing; the rule itself refuses ".." and absolute paths.
  const auto escaping = finished_session(profile, "escaping", [](recording::SessionManifest& m) {
    m.chunks[0].system_wav_relative = "chunks/../../other/system.wav";
  });
  EXPECT_EQ(repair_session_artifacts(escaping, false), std::vector<RepairAction>{});
  EXPECT_FALSE(rebuild_session_artifact(profile.context(), "escaping", BuildOpus));
  recording::ChunkManifest chunk;
  chunk.mic_wav_relative = "chunks/0001/mic.wav";
  chunk.system_wav_relative = "chunks/0001/system.wav";
  EXPECT_TRUE(chunk_paths_are_relative(std::vector{chunk}));
  for (const char* bad : {"/tmp/system.wav", "chunks/0001/../../system.wav", "..\\system.wav"}) {
    auto escaping_chunk = chunk;
    escaping_chunk.mic_aec_wav_relative = bad;
    EXPECT_FALSE(chunk_paths_are_relative(std::vector{escaping_chunk})) << bad;
  }

  const auto unfinished = finished_session(profile, "unfinished",
                                           [](recording::SessionManifest& m) { m.finalized_at_unix_seconds.reset(); });
  EXPECT_EQ(repair_session_artifacts(unfinished, true), std::vector<RepairAction>{});

  // meeting.opus as a folder counts as missing.
  fs::create_directories(fresh / "meeting.opus");
  fs::remove(fresh / "transcript.json");
  test::write_transcript(fresh / "transcript.dedup.json", test::two_track_transcript("fresh", {{{}, {}}}));
  EXPECT_EQ(repair_session_artifacts(fresh, false), (std::vector<RepairAction>{RerenderMd, BuildOpus}));
}

TEST(Integrity, TheStartUpPassRebuildsWhatFinishedSessionsLackAndTellsTheLibrary) {
  test::TestProfile profile(false);
  const auto folder = finished_session(profile, "done");
  auto events = std::make_shared<test::RecordedEvents>();
  run_integrity_at_startup(test::profile_app(profile, events));
  EXPECT_TRUE(fs::is_regular_file(folder / "transcript.dedup.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / "transcript.md"));
  EXPECT_GT(fs::file_size(folder / "meeting.opus"), 0u);
  EXPECT_EQ(events->events(), (std::vector<std::pair<std::string, std::string>>{
                                  {"library:changed", R"({"kind":"updated","session_id":"done"})"}}));
}

// A recording killed before its first audio reached the disk, finished as
// one without audio: its chunk files are there and hold no sample. Nothing
// can be built from them, so the pass plans nothing and warns of nothing.
TEST(Integrity, AFinishedRecordingWithoutAudioIsLeftAlone) {
  test::TestProfile profile(false);
  const auto folder = profile.make_session("no-audio", {{{}, {}}}, [](recording::SessionManifest& m) {
    m.finalized_at_unix_seconds = m.created_at_unix_seconds + 1;
    m.chunks[0].duration_seconds = 0;
    m.chunks[0].audio_samples = 0;
  });
  ASSERT_TRUE(fs::is_regular_file(folder / test::read_manifest(folder).chunks.at(0).mic_wav_relative));
  EXPECT_TRUE(repair_session_artifacts(folder, true).empty());
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  auto events = std::make_shared<test::RecordedEvents>();
  run_integrity_at_startup(test::profile_app(profile, events));
  for (const auto& record : log.records()) ADD_FAILURE() << record.message;
  EXPECT_FALSE(fs::exists(folder / "meeting.opus"));
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace tavik::finalize
