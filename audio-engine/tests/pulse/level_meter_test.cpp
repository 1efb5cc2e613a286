#include "tavik/audio_engine/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"

namespace tavik::audio_engine {
namespace {

using namespace std::chrono_literals;
using namespace audio_engine::testing;

// A meter on its own thread with the readings it has reported so far.
class RunningMeter {
 public:
  explicit RunningMeter(CaptureSource source) {
    m_thread = std::jthread([this, source = std::move(source)](std::stop_token stop) {
      auto result = run_level_meter_stream(source, stop, [this](const LevelReading& r) {
        std::lock_guard lock(m_mutex);
        m_readings.push_back(r);
        m_changed.notify_all();
      });
      std::lock_guard lock(m_mutex);
      m_result = std::move(result);
      m_ended = true;
      m_changed.notify_all();
    });
  }

  // Waits (bounded) until `count` readings in a row have an RMS above
  // `floor`; their median RMS, or a negative value on time-out or end.
  double steady_rms_above(double floor, std::size_t count = 10, std::chrono::seconds limit = 8s) {
    std::unique_lock lock(m_mutex);
    std::size_t from = m_readings.size();
    double median = -1;
    m_changed.wait_for(lock, limit, [&] {
      if (m_ended) return true;
      std::size_t run = 0;
      for (std::size_t i = from; i < m_readings.size(); ++i) {
        run = m_readings[i].rms > floor ? run + 1 : 0;
        if (run == count) {
          std::vector<float> values;
          for (std::size_t k = i + 1 - count; k <= i; ++k) values.push_back(m_readings[k].rms);
          std::sort(values.begin(), values.end());
          median = values[count / 2];
          return true;
        }
      }
      return false;
    });
    return median;
  }

  // Waits (bounded) until `n` readings arrived.
  bool wait_readings(std::size_t n, std::chrono::seconds limit = 8s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_readings.size() >= n; });
  }

  std::size_t readings() const {
    std::lock_guard lock(m_mutex);
    return m_readings.size();
  }

  // Stops the meter and gives its result.
  AudioResult<void> stop() {
    m_thread.request_stop();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_result;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<LevelReading> m_readings;
  AudioResult<void> m_result;
  bool m_ended = false;
  std::jthread m_thread;
};

TEST(LevelMeter, ALouderToneOnTheMicrophoneReadsHigher) {
  REQUIRE_PULSE_DAEMON();
  auto mic = source_named(VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  RunningMeter meter(*mic);

  double quiet = -1;
  {
    auto feed = feed_microphone(make_tone(440, 2.0, 0.05));
    quiet = meter.steady_rms_above(0.01);
  }
  double loud = -1;
  {
    auto feed = feed_microphone(make_tone(440, 2.0, 0.5));
    loud = meter.steady_rms_above(0.2);
  }
  auto result = meter.stop();
  ASSERT_TRUE(result) << result.error().to_string();
  // A sine of amplitude a has an RMS of a/√2 (0.035 and 0.354).
  EXPECT_NEAR(quiet, 0.05 / std::sqrt(2.0), 0.015);
  EXPECT_NEAR(loud, 0.5 / std::sqrt(2.0), 0.1);
  EXPECT_GT(loud, quiet * 5);
}

TEST(LevelMeter, ReportsAboutTwentyReadingsASecondOnASilentOutputMonitor) {
  REQUIRE_PULSE_DAEMON();
  auto monitor = source_named("headset.monitor");
  ASSERT_TRUE(monitor);
  RunningMeter meter(*monitor);
  // An idle output's monitor starts after the block the output was
  // rendering ends; from then on it delivers at the device's pace.
  ASSERT_TRUE(meter.wait_readings(1));
  const std::size_t first = meter.readings();
  std::this_thread::sleep_for(1s);  // the span whose readings are counted
  const std::size_t count = meter.readings() - first;
  auto result = meter.stop();
  ASSERT_TRUE(result) << result.error().to_string();
  // The keep-alive stream keeps a monitor delivering while nothing plays.
  EXPECT_GE(count, 12u);
  EXPECT_LE(count, 24u);
}

TEST(LevelMeter, ASourceThatIsNotListedFailsBeforeAnyReading) {
  REQUIRE_PULSE_DAEMON();
  CaptureSource gone{.key = {"gone"}, .node_name = "gone", .description = "Gone", .id = 99};
  std::stop_source stop;
  std::size_t readings = 0;
  auto result = run_level_meter_stream(gone, stop.get_token(), [&](const LevelReading&) { ++readings; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AudioError::Kind::SourceNotFound);
  EXPECT_EQ(readings, 0u);
}

}  // namespace
}  // namespace tavik::audio_engine
