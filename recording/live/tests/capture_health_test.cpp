/*
 * Tests the capture health watch: what a frame's peak writes into the counters, which events a
 * step gives, and how the running task passes them on. HealthScript shares its counters with the
 * state under test; a test stamps frames, steps to a chosen time and compares the events in order.
 * The state remembers what it has reported, so the order of steps matters. Times are plain numbers
 * in the step tests, and only the last test starts a task and waits for its events.
 */
#include "tavik/live_pipeline/capture_health.h"

#include <gtest/gtest.h>

#include <vector>

#include "live_runtime.h"
#include "tavik/live_pipeline/live_ui_event.h"
#include "tavik/recording/recording_diagnostics.h"
#include "tavik/testing/captured_log.h"

namespace tavik::live_pipeline {
namespace {

namespace ev = audio_engine::device_events;
using audio_engine::DeviceEvent;
using audio_engine::Track;

// A scripted recording: frames of a given peak stamped on either track at
// chosen times, and health steps whose events are compared.
class HealthScript {
 public:
  HealthScript() : m_state(m_mic, m_system) {}

  HealthCounters& mic() { return *m_mic; }
  HealthCounters& system() { return *m_system; }

  // One frame whose largest magnitude is `peak`, on `counters`, at `at_ms`.
  void frame(HealthCounters& counters, std::int16_t peak, std::uint64_t at_ms) {
    std::vector<std::int16_t> samples(320, 0);
    samples[100] = peak;
    stamp_health_counters(counters, samples, at_ms);
  }
  // Frames every 20 ms in [from, to].
  void frames(HealthCounters& counters, std::int16_t peak, std::uint64_t from_ms, std::uint64_t to_ms) {
    for (std::uint64_t t = from_ms; t <= to_ms; t += 20) frame(counters, peak, t);
  }
  std::vector<std::string> step(std::uint64_t now_ms, bool paused = false) {
    std::vector<std::string> out;
    for (const DeviceEvent& event : capture_health_step(m_state, now_ms, paused)) {
      out.push_back(recording::debug_form(event));
    }
    return out;
  }

 private:
  std::shared_ptr<HealthCounters> m_mic = std::make_shared<HealthCounters>();
  std::shared_ptr<HealthCounters> m_system = std::make_shared<HealthCounters>();
  // Must stay below the counters: members are initialised in order of declaration, and the
  // constructor hands both to this one.
  CaptureHealth m_state;
};

using Events = std::vector<std::string>;
const std::string MIC_DIED = "StreamDied { track: Mic, reason: NoFrames }";

TEST(CaptureHealth, StampsFollowThePeak) {
  struct Case {
    std::int16_t peak;
    bool nonzero, audible, loud, voice;
  };
  // 7 and 8 stand on both sides of audible, 183 and 184 of loud. With the threshold at 183, a peak
  // of 183 already counts as voice though not as loud. The magnitude of -32768 does not fit an
  // int16_t, so that case guards against overflow.
  for (const Case c :
       {Case{0, false, false, false, false}, Case{7, true, false, false, false}, Case{8, true, true, false, false},
        Case{183, true, true, false, true}, Case{184, true, true, true, true}, Case{-32768, true, true, true, true}}) {
    HealthCounters counters;
    counters.dead_air_threshold->store(183);
    HealthScript script;
    script.frame(counters, c.peak, 0);  // a stamp at 0 is stored as 1
    // An unset stamp reads 0, so a frame at time 0 has to leave something else.
    EXPECT_EQ(counters.last_frame_ms.load(), 1u);
    EXPECT_EQ(counters.last_nonzero_ms.load() == 1, c.nonzero) << c.peak;
    EXPECT_EQ(counters.last_audible_ms.load() == 1, c.audible) << c.peak;
    EXPECT_EQ(counters.loud_seen.load(), c.loud) << c.peak;
    EXPECT_EQ(counters.last_voice_ms->load() == 1, c.voice) << c.peak;
  }
  HealthCounters empty;
  stamp_health_counters(empty, {}, 40);
  EXPECT_EQ(empty.last_frame_ms.load(), 40u);
  EXPECT_EQ(empty.last_nonzero_ms.load(), 0u);
}

TEST(CaptureHealth, StalledTrackDiesOnceAfterFiveSecondsAndRecoversSilently) {
  HealthScript s;
  s.frames(s.mic(), 3000, 0, 10000);
  EXPECT_EQ(s.step(15000), Events{});  // a gap of exactly 5000 ms
  EXPECT_EQ(s.step(15001), Events{MIC_DIED});
  EXPECT_EQ(s.step(60000), Events{});  // once, however long it lasts
  s.frame(s.mic(), 3000, 60010);
  EXPECT_EQ(s.step(60020), Events{});  // back without an event
  // The frame at 60010 re-armed the report; 5990 ms later the new stall counts again.
  EXPECT_EQ(s.step(66000), Events{MIC_DIED});
}

TEST(CaptureHealth, MicrophoneThatNeverDeliversDiesSystemIsNotWatched) {
  HealthScript s;
  EXPECT_EQ(s.step(0), Events{});
  EXPECT_EQ(s.step(5001), Events{MIC_DIED});
  EXPECT_EQ(s.step(600000), Events{});
  EXPECT_EQ(s.step(600001, true), Events{});
  EXPECT_EQ(s.step(700000), Events{});
  // A stamp here would pass for a delivered frame.
  EXPECT_EQ(s.system().last_frame_ms.load(), 0u);  // the resume left it alone
}

TEST(CaptureHealth, SilenceEndsQuietAndQuietFollowsTheFirstNonZeroFrame) {
  HealthScript s;
  s.frames(s.mic(), 3000, 0, 20140);
  s.frames(s.system(), 5, 0, 10000);  // a whisper only
  // The microphone is stamped ahead to 20140 so that it adds no events; stamps later than the
  // step's time must not count as a gap.
  EXPECT_EQ(s.step(10000), Events{});
  s.frames(s.system(), 0, 10020, 20000);
  // The last non-zero frame is exactly 10000 ms old, which is not yet silence; at 20100 it is
  // 10100 ms old. No frame has reached 8, so the track is quiet until then.
  EXPECT_EQ(s.step(20000), Events{"QuietStarted { track: System }"});
  s.frames(s.system(), 0, 20020, 20100);
  EXPECT_EQ(s.step(20100), (Events{"SilenceStarted { track: System }", "QuietEnded { track: System }"}));
  s.frame(s.system(), 4, 20120);
  // Peak 4 ends the silence but is still below 8, so quiet returns in the same step.
  EXPECT_EQ(s.step(20120), (Events{"SilenceEnded { track: System }", "QuietStarted { track: System }"}));
  s.frame(s.system(), 9, 20140);
  EXPECT_EQ(s.step(20140), Events{"QuietEnded { track: System }"});
}

TEST(CaptureHealth, DeadAirNeedsAnArmedFlowingAudibleMicrophone) {
  HealthScript s;
  s.frames(s.mic(), 100, 0, 200000);  // audible, never at the floor
  s.frames(s.system(), 0, 0, 200000);
  EXPECT_EQ(s.step(200000), Events{"SilenceStarted { track: System }"});  // watchdog off: no dead air

  s.mic().dead_air_threshold->store(400);
  s.mic().last_voice_ms->store(200000);  // armed now
  s.frames(s.mic(), 100, 200020, 320000);
  s.frames(s.system(), 0, 200020, 320060);
  EXPECT_EQ(s.step(320000), Events{});  // exactly 120 s
  s.frame(s.mic(), 100, 320020);
  // 120020 ms since the voice at 200000; a peak of 100 is audible but under the threshold of 400.
  EXPECT_EQ(s.step(320020), Events{"DeadAirStarted { track: Mic }"});
  EXPECT_EQ(s.step(320040), Events{});
  s.frame(s.mic(), 400, 320060);
  EXPECT_EQ(s.step(320060), Events{"DeadAirEnded { track: Mic }"});
}

TEST(CaptureHealth, DeadAirWaitsWhileSilentButEndsWhenDisarmed) {
  HealthScript s;
  s.mic().dead_air_threshold->store(400);
  s.frames(s.mic(), 0, 0, 130000);  // digital silence all along
  // No voice for 130 s, yet silence holds dead air back. Its clock runs on, which is why the first
  // audible frames let it start without a further 120 s.
  EXPECT_EQ(s.step(130000), Events{"SilenceStarted { track: Mic }"});
  s.frames(s.mic(), 100, 130020, 130100);
  EXPECT_EQ(s.step(130100), (Events{"SilenceEnded { track: Mic }", "DeadAirStarted { track: Mic }"}));
  s.frames(s.mic(), 5, 130120, 141000);
  EXPECT_EQ(s.step(141000), Events{"QuietStarted { track: Mic }"});
  s.mic().dead_air_threshold->store(0);  // a switch to a device without history
  // Threshold 0 turns the watch off and ends dead air without a voice.
  EXPECT_EQ(s.step(141020), Events{"DeadAirEnded { track: Mic }"});
}

TEST(CaptureHealth, PauseOfTenMinutesCountsAsNothing) {
  HealthScript s;
  s.mic().dead_air_threshold->store(400);
  s.frames(s.mic(), 1000, 0, 10000);
  s.frames(s.system(), 1000, 0, 10000);
  // No frame arrives for 600 s, far beyond the limits of 5, 10 and 120 s used above.
  for (std::uint64_t t = 11000; t <= 611000; t += 1000) EXPECT_EQ(s.step(t, true), Events{}) << t;
  EXPECT_EQ(s.step(612000), Events{});  // the first step after the pause restarts the clocks
  s.frames(s.mic(), 1000, 612000, 613000);
  s.frames(s.system(), 1000, 612000, 613000);
  EXPECT_EQ(s.step(613000), Events{});
  EXPECT_EQ(s.mic().last_voice_ms->load(), 613000u);
}

TEST(CaptureHealth, SharedDeadAirCellsAreTheOnesTheOwnerSets) {
  auto threshold = std::make_shared<std::atomic<std::int16_t>>(0);
  auto last_voice = std::make_shared<std::atomic<std::uint64_t>>(0);
  HealthCounters counters(threshold, last_voice);
  // Set after the counters are built, so the test fails if they copied the value instead of
  // sharing the cell.
  threshold->store(50);
  std::vector<std::int16_t> samples(320, 60);
  stamp_health_counters(counters, samples, 777);
  EXPECT_EQ(last_voice->load(), 777u);
}

TEST(CaptureHealth, RecordingMillisecondsNeverGoNegative) {
  const auto start = std::chrono::steady_clock::now();
  // A time before the start gives 0, not a wrapped number; below, 2500.9 ms is cut to 2500.
  EXPECT_EQ(recording_ms(start, start - std::chrono::seconds(1)), 0u);
  EXPECT_EQ(recording_ms(start, start + std::chrono::microseconds(2'500'900)), 2500u);
}

// The running task: a microphone that never delivers dies after 5 s; the
// supervisor gets the event, the page a MicSilent, and the log the event in
// its full form under the live pipeline's target.
TEST(CaptureHealthTask, AMicrophoneThatNeverDeliversIsReportedAndLoggedInFull) {
  const tavik::testing::CapturedLog log(base::LogLevel::Debug);
  auto runtime = LiveRuntime::start(1);
  ASSERT_TRUE(runtime);
  auto [events, events_receiver] = audio_engine::make_device_event_channel();
  auto [ui, ui_receiver] = make_live_ui_channel();
  CaptureHealthInputs inputs;
  inputs.events = std::move(events);
  // Six seconds back, the 5 s limit has already passed when the task starts, so the test need not
  // sit through it.
  inputs.started_at = std::chrono::steady_clock::now() - std::chrono::seconds(6);
  inputs.mic = std::make_shared<HealthCounters>();
  inputs.system = std::make_shared<HealthCounters>();
  inputs.ui = std::move(ui);
  spawn_capture_health(*runtime, std::move(inputs));

  std::optional<DeviceEvent> event;
  // The 30 s bound how long a failing run waits.
  ASSERT_EQ(events_receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(30), event),
            audio_engine::RecvStatus::Value);
  EXPECT_EQ(recording::debug_form(*event), MIC_DIED);
  std::optional<LiveUiEvent> shown;
  ASSERT_EQ(ui_receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(30), shown),
            RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<ui_events::MicSilent>(*shown));
  (*runtime)->shutdown(std::chrono::seconds(1));

  bool logged = false;
  for (const auto& record : log.records()) {
    // Other records may be in the log too, so one match is enough.
    logged |= record.level == base::LogLevel::Debug && record.target == "recording::live_pipeline" &&
              record.message == "capture health: " + MIC_DIED;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tavik::live_pipeline
