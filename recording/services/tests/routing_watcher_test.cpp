/*
 * Runs the watcher thread against scripted probe answers and, in the last test, against a running
 * PulseAudio server. The watcher writes a heartbeat file and may ask which class of output is in
 * use; the answer decides whether a shared speaker latch is set. The tests see the thread's work
 * through that file, the atomic latch and a probe counter, waiting on conditions with a time
 * limit.
 */
#include "tavik/recorder_services/routing_watcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recorder_services {
namespace {

using namespace std::chrono_literals;
using audio_engine::OutputClass;

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Watch {
  tavik::testing::TempDir dir;
  std::shared_ptr<std::atomic<bool>> latch = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);

  RoutingWatcherContext context(bool probe_routing, audio_engine::AudioResult<OutputClass> answer) {
    RoutingWatcherContext c;
    c.heartbeat_path = dir / "heartbeat";
    c.speaker_latch = latch;
    c.probe_routing = probe_routing;
    // The lambda holds its own reference to the counter and a copy of the answer, so it does not
    // depend on the Watch object.
    c.probe_output = [probes = probes, answer] {
      probes->fetch_add(1);
      return answer;
    };
    // Short times let several passes fit into a test: the period separates passes, the step bounds
    // how long a stop can wait.
    c.period = 30ms;
    c.step = 10ms;
    return c;
  }
};

TEST(RoutingWatcher, LatchesSpeakerClassOrAnOutputItCannotTellButNeverHeadphones) {
  struct Case {
    const char* name;
    bool probe_routing;
    audio_engine::AudioResult<OutputClass> answer;
    bool latched;
  };
  const auto failure = std::unexpected(audio_engine::AudioError::io(base::IoError::custom(std::errc::io_error, "x")));
  // Doubt counts as speakers: an unknown class and a failed probe latch too. A pinned choice
  // leaves the probe uncalled even though its answer would be Speaker.
  for (const Case& c :
       {Case{"headphones", true, OutputClass::Headphone, false}, Case{"speakers", true, OutputClass::Speaker, true},
        Case{"unknown", true, OutputClass::Unknown, true}, Case{"failing probe", true, failure, true},
        Case{"pinned", false, OutputClass::Speaker, false}}) {
    SCOPED_TRACE(c.name);
    Watch w;
    auto watcher = start_routing_watcher(w.context(c.probe_routing, c.answer));
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(w.dir / "heartbeat"); }));
    // Headphones are asked about again on every pass; the other cases have
    // the same number of passes to show that they are not.
    if (c.probe_routing && !c.latched) {
      ASSERT_TRUE(wait_until([&] { return w.probes->load() >= 3; }));
    }
    // About four periods, time enough for a probe that should not happen to show up in the
    // counter.
    std::this_thread::sleep_for(120ms);
    watcher->stop();
    EXPECT_EQ(w.latch->load(), c.latched);
    if (!c.probe_routing) {
      EXPECT_EQ(w.probes->load(), 0);
    } else if (c.latched) {
      EXPECT_EQ(w.probes->load(), 1);  // once latched it stops asking
    } else {
      EXPECT_GE(w.probes->load(), 3);
    }
    const auto heartbeat = read_heartbeat(w.dir / "heartbeat");
    ASSERT_TRUE(heartbeat);
    EXPECT_TRUE(heartbeat_is_live(*heartbeat, current_liveness_probe()));
  }
}

TEST(RoutingWatcher, StopIsHonouredWithinOneStep) {
  Watch w;
  auto context = w.context(true, OutputClass::Headphone);
  // With a 60 s period the watcher would sleep far beyond the test; the 200 ms step is what lets
  // it notice the stop, and 600 ms allows three steps.
  context.period = 60s;
  context.step = 200ms;
  auto watcher = start_routing_watcher(std::move(context));
  ASSERT_TRUE(wait_until([&] { return w.probes->load() == 1; }));
  const auto before = std::chrono::steady_clock::now();
  watcher->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 600ms);
}

TEST(RoutingWatcherPulse, MovingTheDefaultOutputFromTheHeadsetToSpeakersSetsTheLatch) {
  REQUIRE_PULSE_DAEMON();
  using audio_engine::testing::run_program;
  // The headset must be the default before the watcher starts, or its first pass could already set
  // the latch.
  ASSERT_TRUE(run_program({"pactl", "set-default-sink", audio_engine::testing::HEADSET}));
  Watch w;
  RoutingWatcherContext context;
  context.heartbeat_path = w.dir / "heartbeat";
  context.speaker_latch = w.latch;
  context.probe_routing = true;
  context.period = 50ms;
  context.step = 10ms;
  auto watcher = start_routing_watcher(std::move(context));
  // The null sink "headset" says it is a headphone: no latch.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(w.latch->load());
  ASSERT_TRUE(run_program({"pactl", "set-default-sink", audio_engine::testing::SPEAKERS}));
  EXPECT_TRUE(wait_until([&] { return w.latch->load(); }));
  watcher->stop();
}

}  // namespace
}  // namespace tavik::recorder_services
