// The recording's reaction to system sleep, driven by python3-dbusmock's
// logind on a private bus while a recording runs on the private PulseAudio
// daemon.

#include "tavik/recording_control/sleep_reaction.h"

#include <gtest/gtest.h>

#include <thread>

#include "recording_commands_fixture.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/system_sleep/testing/logind_mock.h"

namespace tavik::recording_control {
namespace {

using namespace fixtures;
using audio_engine::testing::feed_microphone;
using audio_engine::testing::make_tone;

// Runs the recorder's sleep reaction through suspend and wake and checks what the page is told and
// what the manifest keeps. One test sends logind's signal through the mock, so events arrive some
// time later and are polled for with `wait_for_events`. The other calls the watch's power handler
// directly and reads the events at once. Both drop the events of their own setup calls before the
// step under test, since the checks go by event count and position.
class SleepReaction : public RecordingCommands {
 protected:
  // Waits until `count` events were sent; returns them all. The reaction
  // pauses or resumes the recorder before it reports, which on a loaded
  // machine can outlast the 4 s the watch holds the suspend back for; the
  // report still comes, and the wait allows for that.
  std::vector<Event> wait_for_events(std::size_t count) {
    // On timeout the loop ends without a failure of its own and hands back what came so far, so
    // callers must check the size before they index.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each poll takes the whole batch, so the result can hold more than `count` events.
      for (auto& e : take_events()) m_seen.push_back(std::move(e));
      if (m_seen.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    // Leaves `m_seen` empty, so the next wait counts from zero: the wait for 2 after the wake does
    // not include the suspend's snapshot.
    return std::exchange(m_seen, {});
  }
  std::vector<Event> m_seen;
};

TEST_F(SleepReaction, SleepAndWakePauseAndResumeTheRecordingAndTellThePageHowLongItSlept) {
  REQUIRE_PULSE_DAEMON();
  system_sleep::testing::LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  auto tone = feed_microphone(make_tone(1000, 4));
  m_control->start_sleep_reaction();
  ASSERT_NE(m_control->sleep_watch(), nullptr);
  ASSERT_TRUE(logind.wait_for_inhibitor_count(1)) << "the watch holds its delay inhibitor";
  const std::string started = start(virtual_mic_id());
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  const std::string session_id = at(answer_value(started), "session_id").as_string();
  // Drops what the start sent, so that `events[0]` below is the suspend's snapshot.
  take_events();

  ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
  auto events = wait_for_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "recording:snapshot");
  EXPECT_EQ(at(*json::read<json::Value>(events[0].payload), "state").as_string(), "paused");
  EXPECT_EQ(at(answer_value(call("recording_snapshot")), "state").as_string(), "paused");

  ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
  events = wait_for_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "recording:snapshot");
  EXPECT_EQ(at(*json::read<json::Value>(events[0].payload), "state").as_string(), "recording");
  EXPECT_EQ(events[1].name, "recording:slept");
  const json::Value slept = *json::read<json::Value>(events[1].payload);
  EXPECT_EQ(at(slept, "session_id").as_string(), session_id);
  EXPECT_TRUE(at(slept, "resumed").as_bool());
  // Equal values pass, as a sleep this short can begin and end within the same second.
  EXPECT_LE(at(slept, "paused_at_unix_seconds").as_u64(), at(slept, "resumed_at_unix_seconds").as_u64());
  // Checked on the raw text because the parsed lookups above don't show that `session_id` is the
  // first key.
  EXPECT_TRUE(events[1].payload.starts_with(R"({"session_id":")")) << events[1].payload;

  // Read before the stop, while the second segment is still open; that is why it has no stop time
  // yet.
  auto session = session_store::read_manifest(m_profile.sessions() / session_id);
  ASSERT_TRUE(session) << session.error().to_string();
  const auto& segments = session->manifest.recording_segments;
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_TRUE(segments[0].stopped_at_unix_seconds.has_value()) << "the suspend closed the first segment";
  EXPECT_FALSE(segments[0].reason.has_value());
  EXPECT_FALSE(segments[1].stopped_at_unix_seconds.has_value());
  EXPECT_EQ(segments[1].reason, "system_sleep") << "the segment after the wake is marked";

  ASSERT_TRUE(call("stop_recording").starts_with("{\"ok\":"));
  finalize::remove_pending_finalize(session_id);
}

TEST_F(SleepReaction, APausedRecordingSleepsThroughAndWithoutARecordingNothingIsSent) {
  REQUIRE_PULSE_DAEMON();
  // Without the subscription no logind mock is needed: the test hands the watch its power events
  // itself.
  m_control->start_sleep_reaction(/*subscribe=*/false);
  system_sleep::SleepWatch* watch = m_control->sleep_watch();
  ASSERT_NE(watch, nullptr);
  watch->on_power_event(system_sleep::PowerEvent::Suspend);
  watch->on_power_event(system_sleep::PowerEvent::Resume);
  EXPECT_TRUE(take_events().empty()) << "no recording, no event";

  auto tone = feed_microphone(make_tone(1000, 4));
  ASSERT_TRUE(start(virtual_mic_id()).starts_with("{\"ok\":"));
  ASSERT_EQ(call("pause_recording"), ok(R"("paused")"));
  // Drops the events of the start and of the user's pause, so the empty check below covers just
  // the suspend and the resume.
  take_events();
  watch->on_power_event(system_sleep::PowerEvent::Suspend);
  watch->on_power_event(system_sleep::PowerEvent::Resume);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(at(answer_value(call("recording_snapshot")), "state").as_string(), "paused")
      << "the user's pause outlasts the wake";
  EXPECT_EQ(call("cancel_recording"), ok("null"));
}

}  // namespace
}  // namespace tavik::recording_control
