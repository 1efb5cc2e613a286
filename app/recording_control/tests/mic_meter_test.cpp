// The microphone preview meters: their registry with a scripted meter, and
// one meter on the private PulseAudio daemon's virtual microphone.

#include "tavik/recording_control/mic_meter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/json/json.h"
#include "tavik/json/value.h"

namespace tavik::recording_control {
namespace {

using namespace std::chrono_literals;
using audio_engine::AudioError;
using audio_engine::AudioResult;
using audio_engine::CaptureSource;
using audio_engine::LevelReading;

struct Event {
  std::string name;
  std::string payload;
};

// Every event a MicMeters sent, with waits on them.
class Events {
 public:
  EventSink sink() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back({std::string(name), std::move(payload)});
      m_changed.notify_all();
    };
  }
  // The named events, their text written as the shell writes it.
  NamedEventSink named_sink() {
    return [sink = sink()](std::string_view name, std::optional<std::string> text) {
      sink(name, text ? json::write(*text).value() : std::string("null"));
    };
  }
  // Waits (bounded) until `n` events named `name` arrived.
  bool wait_for(std::string_view name, std::size_t n = 1, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return count_locked(name) >= n; });
  }
  std::size_t count(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    return count_locked(name);
  }
  std::vector<Event> named(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    std::vector<Event> out;
    for (const auto& e : m_events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<Event> all() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::size_t count_locked(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : m_events) n += e.name == name ? 1 : 0;
    return n;
  }
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

CaptureSource mic(std::uint32_t id) {
  return CaptureSource{.key = {"mic"}, .node_name = "mic", .description = "Mic", .id = id};
}

// A meter that reports a fixed level every 10 ms until it is stopped, and
// counts how many are running.
struct ScriptedMeters {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int started = 0;
  int stopped = 0;

  MicMeterServices services(Events& events) {
    MicMeterServices s;
    s.emit = events.sink();
    s.emit_named = events.named_sink();
    s.list_sources = [] { return AudioResult<std::vector<CaptureSource>>(std::vector{mic(7)}); };
    s.run_meter = [this](const CaptureSource&, std::stop_token stop,
                         const std::function<void(const LevelReading&)>& on_level) -> AudioResult<void> {
      {
        std::lock_guard lock(mutex);
        ++running;
        ++started;
        changed.notify_all();
      }
      while (!stop.stop_requested()) {
        on_level(LevelReading{0.25F, 0.5F});
        std::this_thread::sleep_for(10ms);
      }
      std::lock_guard lock(mutex);
      --running;
      ++stopped;
      changed.notify_all();
      return {};
    };
    return s;
  }
  bool wait_started(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return started >= n; });
  }
  bool wait_stopped(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return stopped >= n; });
  }
};

TEST(MicMeters, ReportsTheLevelUnderItsRequestIdUntilStopped) {
  Events events;
  ScriptedMeters scripted;
  MicMeters meters(scripted.services(events));
  meters.start("a", 7);
  ASSERT_TRUE(events.wait_for("mic-level:a", 3));
  EXPECT_EQ(events.named("mic-level:a").front().payload, R"({"rms":0.25})");
  EXPECT_EQ(meters.running(), std::vector<std::string>{"a"});
  meters.stop("a");
  ASSERT_TRUE(scripted.wait_stopped(1));
  EXPECT_TRUE(meters.running().empty());
  // Stopping again, or an id that never ran, does nothing.
  meters.stop("a");
  meters.stop("never");
  EXPECT_EQ(events.count("mic-meter-error:a"), 0u);
}

TEST(MicMeters, ASecondStartUnderTheSameIdStopsTheFirstAndKeepsOnlyTheSecond) {
  Events events;
  ScriptedMeters scripted;
  MicMeters meters(scripted.services(events));
  meters.start("same", 7);
  ASSERT_TRUE(events.wait_for("mic-level:same"));
  meters.start("same", 7);
  ASSERT_TRUE(scripted.wait_stopped(1));
  // The second meter's thread may still be on its way to the device.
  ASSERT_TRUE(scripted.wait_started(2));
  // The first meter's end did not take the second meter's entry with it:
  // the second can still be stopped.
  EXPECT_EQ(meters.running(), std::vector<std::string>{"same"});
  {
    std::lock_guard lock(scripted.mutex);
    EXPECT_EQ(scripted.running, 1);
  }
  meters.stop("same");
  ASSERT_TRUE(scripted.wait_stopped(2));
  EXPECT_TRUE(meters.running().empty());
}

// No "audio-sources-changed" after a meter that failed: the page answers
// that event by listing the sources and starting its meter again, which
// fails again, and so on without end.
TEST(MicMeters, AFailingMeterSendsOnlyItsErrorEvent) {
  struct Case {
    const char* name;
    std::function<AudioResult<std::vector<CaptureSource>>()> list;
    std::uint32_t source_id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unknown id", [] { return AudioResult<std::vector<CaptureSource>>(std::vector{mic(7)}); }, 8,
       "\"mic source 8 not found\""},
      {"listing fails",
       [] {
         return AudioResult<std::vector<CaptureSource>>(std::unexpected(AudioError::pipewire("connect: refused")));
       },
       7, "\"list sources: PipeWire: connect: refused\""},
      {"stream fails", [] { return AudioResult<std::vector<CaptureSource>>(std::vector{mic(7)}); }, 7,
       "\"PipeWire: pa_stream_connect_record: No such entity\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    MicMeterServices services;
    services.emit = events.sink();
    services.emit_named = events.named_sink();
    services.list_sources = c.list;
    services.run_meter = [](const CaptureSource&, std::stop_token,
                            const std::function<void(const LevelReading&)>&) -> AudioResult<void> {
      return std::unexpected(AudioError::pipewire("pa_stream_connect_record: No such entity"));
    };
    MicMeters meters(std::move(services));
    meters.start("r1", c.source_id);
    ASSERT_TRUE(events.wait_for("mic-meter-error:r1"));
    meters.release_all(5s);  // waits for the meter thread's end
    const auto all = events.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].payload, c.expected);
    EXPECT_TRUE(meters.running().empty());
  }
}

TEST(MicMeters, ReleaseAllStopsEveryMeterAndWaitsForThem) {
  Events events;
  ScriptedMeters scripted;
  MicMeters meters(scripted.services(events));
  meters.release_all(5s);  // nothing runs: returns at once
  meters.start("one", 7);
  meters.start("two", 7);
  ASSERT_TRUE(events.wait_for("mic-level:one"));
  ASSERT_TRUE(events.wait_for("mic-level:two"));
  meters.release_all(5s);
  std::lock_guard lock(scripted.mutex);
  EXPECT_EQ(scripted.running, 0);
  EXPECT_EQ(scripted.stopped, 2);
}

// The level the page sees from events on the real daemon: a louder tone
// on the microphone gives a higher "rms".
TEST(MicMetersOnPulse, ALouderToneGivesHigherLevelEvents) {
  REQUIRE_PULSE_DAEMON();
  auto virtual_mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(virtual_mic);
  Events events;
  MicMeterServices services;
  services.emit = events.sink();
  services.emit_named = events.named_sink();
  MicMeters meters(std::move(services));

  // The median "rms" of the first ten level events in a row above `floor`
  // once the feed runs. One play of the tone lasts longer than it takes to
  // be heard and measured, and the wait is for readings that do come: on a
  // busy machine the first readings of a feed may come late, or silent.
  const auto level_over = [&](double amplitude, double floor) {
    const std::size_t from = events.count("mic-level:req");
    auto feed = audio_engine::testing::feed_microphone(audio_engine::testing::make_tone(523, 12.0, amplitude));
    const auto rms_of = [](const Event& e) {
      auto value = json::parse(e.payload);
      return value && value->find("rms") != nullptr ? value->find("rms")->as_f64() : -1.0;
    };
    for (int tries = 0; tries < 200; ++tries) {
      const std::size_t seen = events.count("mic-level:req");
      if (!events.wait_for("mic-level:req", seen + 10, 30s)) break;
      auto levels = events.named("mic-level:req");
      std::size_t run = 0;
      for (std::size_t i = from; i < levels.size(); ++i) {
        run = rms_of(levels[i]) > floor ? run + 1 : 0;
        if (run == 10) {
          std::vector<double> values;
          for (std::size_t k = i - 9; k <= i; ++k) values.push_back(rms_of(levels[k]));
          std::sort(values.begin(), values.end());
          return values[5];
        }
      }
    }
    return -1.0;
  };
  meters.start("req", virtual_mic->id);
  const double quiet = level_over(0.05, 0.01);
  const double loud = level_over(0.5, 0.2);
  meters.stop("req");
  meters.release_all(5s);
  EXPECT_GT(quiet, 0.02);
  EXPECT_GT(loud, quiet * 5);
  EXPECT_EQ(events.count("mic-meter-error:req"), 0u);
  EXPECT_EQ(events.count("audio-sources-changed"), 0u);
}

}  // namespace
}  // namespace tavik::recording_control
