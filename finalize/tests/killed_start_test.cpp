// A recording killed (SIGKILL) right after its start, before any audio
// reached the disk: the recorder had made the folder, opened the first
// chunk's sealed track files and named the chunk in the manifest, and the
// tracks hold no sample (a sealed segment holds half a second). The next
// start closes the session and finishes it as what it is, a recording
// without audio, whether or not a speech model is installed; its status
// says so, never an error with another cause.

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "recorded_events.h"
#include "session_fixture.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/recorder/recorder.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/testing/child_test.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

constexpr const char* KILLED_START = "killed-start";

// The child's side: the parent's profile and content key, the recorder
// started on the parent's test daemon, and death the moment the start
// returns.
TEST(KilledStartChild, StartsARecordingAndDiesAtOnce) {
  const auto dir = sealfile::testing::join_parent_profile();
  if (!dir) GTEST_SKIP() << "runs only as the child of the killed-start test";

  const auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  recorder::RecorderConfig config;
  config.host = recorder_services::collect_host_info("1.3.7", "abc1234");
  config.session_dir = *dir / "sessions" / KILLED_START;
  config.session_id = KILLED_START;
  config.mic_node_name = mic->node_name;
  config.mic_key = mic->node_name;
  config.mic_description = mic->description;
  config.mic_source_id = mic->id;
  config.system_node_name = std::string(audio_engine::DEFAULT_LOOPBACK_NODE);
  config.system_description = std::string(audio_engine::DEFAULT_LOOPBACK_DESCRIPTION);
  config.system_source_id = audio_engine::default_loopback_source().id;
  config.inhibit_sleep = [](std::string_view reason) { return system_sleep::SleepInhibitGuard(std::string(reason)); };
  auto recorder = recorder::start_recorder(std::move(config));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  ::raise(SIGKILL);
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
  }
}

}  // namespace
}  // namespace tavik::finalize
