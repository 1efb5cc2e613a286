// A recording killed (SIGKILL) right after its start, before any audio
// reached the disk: the recorder had made the folder, opened the first
// chunk's sealed track files and named the chunk in the manifest, and the
// tracks hold no sample (a sealed segment holds half a second). The next
// start closes the session and finishes it as what it is, a recording
// without audio, whether or not a speech model is installed; its status
// says so, never an error with another cause. And a start killed at each
// earlier step of its order (its folder, its key, its manifest, its first
// chunk): the next start leaves nothing of one that kept nothing of the
// user's, and finishes every other as a meeting without audio.

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "recorded_events.h"
#include "session_fixture.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/integrity.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/foundation/app_state.h"
#include "tavik/library/library_rows.h"
#include "tavik/recorder/recorder.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/child_test.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

constexpr const char* KILLED_START = "killed-start";

// The recorder's start with the config a start gives it, in the parent's
// sealed profile, under the test daemon's sources.
recorder::RecorderConfig start_config(const fs::path& profile_dir, const std::string& id) {
  const auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  recorder::RecorderConfig config;
  config.host = recorder_services::collect_host_info("1.3.7", "abc1234");
  config.session_dir = profile_dir / "sessions" / id;
  config.session_id = id;
  config.title = "Budget review";
  if (mic) {
    config.mic_node_name = mic->node_name;
    config.mic_key = mic->node_name;
    config.mic_description = mic->description;
    config.mic_source_id = mic->id;
  }
  config.system_node_name = std::string(audio_engine::DEFAULT_LOOPBACK_NODE);
  config.system_description = std::string(audio_engine::DEFAULT_LOOPBACK_DESCRIPTION);
  config.system_source_id = audio_engine::default_loopback_source().id;
  config.inhibit_sleep = [](std::string_view reason) { return system_sleep::SleepInhibitGuard(std::string(reason)); };
  return config;
}

// The child's side: the parent's profile and content key, the recorder
// started on the parent's test daemon, and death the moment the start
// returns.
TEST(KilledStartChild, StartsARecordingAndDiesAtOnce) {
  const auto dir = sealfile::testing::join_parent_profile();
  if (!dir) GTEST_SKIP() << "runs only as the child of the killed-start test";

  ASSERT_TRUE(audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC));
  auto recorder = recorder::start_recorder(start_config(*dir, KILLED_START));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  ::raise(SIGKILL);
}

constexpr const char* KILL_AT_ENV = "TAVIK_KILL_START_AT";

// What the library lists of the profile, as the page asks for it.
std::vector<library::LibraryRow> listed_sessions(const test::TestProfile& profile) {
  library::notify_library_changed();
  const auto rows = library::list_session_rows(*foundation::new_app_state(profile.dir()));
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(std::vector<library::LibraryRow>{});
}

// The child's side of the kill table: the start dies at the step named in
// its environment, the moment the safe writer reaches it.
TEST(KilledStartChild, StartsARecordingAndDiesAtTheNamedStep) {
  const auto dir = sealfile::testing::join_parent_profile();
  const char* at_text = std::getenv(KILL_AT_ENV);
  if (!dir || at_text == nullptr) GTEST_SKIP() << "runs only as the child of the kill table";
  const std::string at = at_text;
  int manifest_writes = 0;
  const syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const fs::path& path) {
        const std::string name = path.filename().string();
        const bool manifest_rename = op == syncsafe::FileOp::Rename && name == "manifest.json";
        const bool dies =
            (at == "folder" && op == syncsafe::FileOp::Create && name.starts_with("key.json")) ||
            (at == "key" && op == syncsafe::FileOp::Create && name.starts_with("manifest.json.tmp.")) ||
            (at == "manifest-written" && manifest_rename && ++manifest_writes == 1) ||
            (at == "manifest" && op == syncsafe::FileOp::Create && name.starts_with("heartbeat")) ||
            (at == "first-chunk" && manifest_rename && ++manifest_writes == 2);
        if (dies) ::raise(SIGKILL);
        return 0;
      },
      [](std::uint64_t) {});
  auto recorder = recorder::start_recorder(start_config(*dir, "tavik-" + std::string(std::getenv("TAVIK_KILL_START_ID"))));
  ADD_FAILURE() << "the start outlived its kill at " << at;
}

TEST(KilledStart, ARecordingKilledBeforeAnyAudioReachedTheDiskIsFinishedAsOneWithoutAudio) {
  REQUIRE_PULSE_DAEMON();
  for (const bool model : {false, true}) {
    SCOPED_TRACE(model ? "with a speech model" : "without a speech model");
    test::TestProfile profile(true);
    if (model) profile.install_model();
    const pid_t child = tavik::testing::spawn_child_test(
        "KilledStartChild.*", sealfile::testing::child_profile_env(profile.dir(), profile.content_key_base64()));
    ASSERT_TRUE(tavik::testing::ended_by_sigkill(child));

    // What the kill left: the first chunk named, its sealed tracks on disk
    // without a sample, the segment open.
    const fs::path folder = profile.sessions() / KILLED_START;
    const recording::SessionManifest left = test::read_manifest(folder);
    ASSERT_EQ(left.chunks.size(), 1u);
    ASSERT_EQ(session_store::wav_frame_count(folder / left.chunks[0].mic_wav_relative), 0u);
    ASSERT_EQ(session_store::wav_frame_count(folder / left.chunks[0].system_wav_relative), 0u);
    ASSERT_FALSE(left.recording_segments.at(0).stopped_at_unix_seconds.has_value());

    auto events = std::make_shared<test::RecordedEvents>();
    const auto app = test::profile_app(profile, events);
    EXPECT_EQ(launch_reconcile(*app), (std::vector<ReconciledSession>{{KILLED_START, true}}));
    recover_orphan_in_app(*app, KILLED_START);

    const auto status = read_finalize_status_file(folder);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->stage, "done") << status->message.value_or("");
    EXPECT_EQ(status->message, NO_AUDIO_DONE);
    EXPECT_TRUE(events->heard_library_change(R"({"kind":"finalized","session_id":"killed-start"})"));
    const recording::SessionManifest finished = test::read_manifest(folder);
    EXPECT_TRUE(finished.finalized_at_unix_seconds.has_value());
    EXPECT_EQ(finished.chunks.at(0).duration_seconds, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(fs::exists(folder / "meeting.opus"));
    EXPECT_FALSE(is_orphan_candidate(folder, finished, finished.created_at_unix_seconds + 120))
        << "a finished session is never taken up again";
    EXPECT_TRUE(repair_session_artifacts(folder, true).empty()) << "nothing to build meeting.opus from";
  }
}


// A start killed at each step of its order, then the next start's scan
// over the same profile: a start killed before its manifest kept nothing
// of the user's and leaves nothing; one killed later (its first manifest
// renamed into place, or only written whole to its temporary) is, once its
// minute is over, a finished meeting without audio that keeps its title,
// and the temporary its killed writer left goes.
TEST(KilledStart, EveryStepAStartCanBeKilledAtEndsAsAFinishedMeetingWithoutAudioOrAsNothing) {
  REQUIRE_PULSE_DAEMON();
  struct KillPoint {
    const char* at;
    bool kept;
    bool manifest_renamed;
  };
  int n = 0;
  for (const KillPoint point : {KillPoint{"folder", false, false}, KillPoint{"key", false, false},
                                KillPoint{"manifest-written", true, false}, KillPoint{"manifest", true, true},
                                KillPoint{"first-chunk", true, true}}) {
    SCOPED_TRACE(point.at);
    test::TestProfile profile(true);
    const std::string number = std::to_string(1'700'000'000 + ++n);
    const std::string id = "tavik-" + number;
    const fs::path folder = profile.sessions() / id;
    auto env = sealfile::testing::child_profile_env(profile.dir(), profile.content_key_base64());
    env.push_back(std::string(KILL_AT_ENV) + "=" + point.at);
    env.push_back("TAVIK_KILL_START_ID=" + number);
    const pid_t child = tavik::testing::spawn_child_test("KilledStartChild.StartsARecordingAndDiesAtTheNamedStep", env);
    ASSERT_TRUE(tavik::testing::ended_by_sigkill(child));
    ASSERT_TRUE(fs::is_directory(folder)) << "the kill came after the folder was made";
    EXPECT_EQ(fs::exists(folder / "manifest.json"), point.manifest_renamed);

    // What the killed writer left: its temporaries, dated back past the
    // quiet time, as a later start finds them.
    std::vector<fs::path> temporaries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.path().filename().string().find(".tmp.") == std::string::npos) continue;
      temporaries.push_back(entry.path());
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::seconds(1000));
    }
    if (point.kept) {
      // The manifest, in place or still in its temporary.
      std::optional<fs::path> written_whole;
      recording::SessionManifest manifest;
      if (point.manifest_renamed) {
        manifest = test::read_manifest(folder);
      } else {
        ASSERT_EQ(temporaries.size(), 1u);
        written_whole = temporaries[0];
        auto text = sealfile::read_session_file_text_written_for(*written_whole, folder / "manifest.json");
        ASSERT_TRUE(text) << text.error().to_string();
        auto parsed = recording::parse_session_manifest(*text);
        ASSERT_TRUE(parsed);
        manifest = std::move(*parsed);
      }
      // The minute of a recorder that may still be starting is over.
      EXPECT_EQ(manifest.title, std::optional<std::string>("Budget review")) << "the title came with the manifest";
      EXPECT_TRUE(manifest.chunks.empty());
      manifest.created_at_unix_seconds -= 120;
      profile.write_manifest(folder, manifest);
      if (written_whole) {
        // Back where the killed writer left it, dated as it was.
        fs::rename(folder / "manifest.json", *written_whole);
        fs::last_write_time(*written_whole, fs::file_time_type::clock::now() - std::chrono::seconds(1000));
      }
    }

    auto events = std::make_shared<test::RecordedEvents>();
    const auto app = test::profile_app(profile, events);
    app->run_started_at = std::chrono::system_clock::now();
    recover_orphan_sessions(app);
    for (const fs::path& temporary : temporaries) EXPECT_FALSE(fs::exists(temporary)) << temporary;
    if (!point.kept) {
      EXPECT_FALSE(fs::exists(folder)) << "a start that kept nothing of the user's leaves nothing";
      EXPECT_TRUE(listed_sessions(profile).empty());
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(folder / "manifest.json")) << "the start's manifest went, title and all";
    const std::string finalized = R"({"kind":"finalized","session_id":")" + id + R"("})";
    ASSERT_TRUE(test::wait_until([&] { return events->heard_library_change(finalized); }, std::chrono::seconds(60)));
    // The library lists it as a finished meeting with its title and nothing else.
    const auto rows = listed_sessions(profile);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session_id, id);
    EXPECT_EQ(rows[0].title, std::optional<std::string>("Budget review"));
    EXPECT_TRUE(rows[0].finalized_at_unix_seconds.has_value());
    EXPECT_FALSE(rows[0].locked);
    EXPECT_FALSE(rows[0].has_transcript);
    EXPECT_FALSE(rows[0].has_summary);
    EXPECT_EQ(rows[0].duration_seconds, std::nullopt);
    const recording::SessionManifest finished = test::read_manifest(folder);
    EXPECT_TRUE(finished.finalized_at_unix_seconds.has_value());
    EXPECT_EQ(finished.title, std::optional<std::string>("Budget review"));
    ASSERT_EQ(finished.recording_segments.size(), 1u);
    EXPECT_TRUE(finished.recording_segments[0].stopped_at_unix_seconds.has_value());
    const auto status = read_finalize_status_file(folder);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->stage, "done");
    EXPECT_EQ(status->message, NO_AUDIO_DONE);
    EXPECT_FALSE(fs::exists(folder / "finalize.recovery.json")) << "a finished session keeps no recovery record";
    EXPECT_FALSE(fs::exists(folder / "heartbeat"));

    // The next start leaves it as it is, and its repair pass finds nothing to build.
    EXPECT_TRUE(repair_session_artifacts(folder, true).empty());
  }
}

}  // namespace
}  // namespace tavik::finalize
