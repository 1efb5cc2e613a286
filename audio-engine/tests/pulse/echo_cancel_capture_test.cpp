// A microphone asked for voice processing on the private daemon: the
// source of a module-echo-cancel filter is captured on the OS path, with
// the reference check; a canceller that cancels nothing declines.

#include <gtest/gtest.h>

#include <algorithm>

#include "tavik/audio_engine/pulse_capture.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/testing/captured_log.h"

namespace tavik::audio_engine {
namespace {

using namespace std::chrono_literals;
using namespace audio_engine::testing;

// The lines a Linux log reader looks for, in the sound server's words and
// under the sound server layer's target.
constexpr const char* PULSE_TARGET = "audio_engine::pulse";
constexpr const char* OS_PATH = "PulseAudio mic capture path: echo-cancelled by the sound server (module-echo-cancel)";
constexpr const char* RAW_PATH = "PulseAudio mic capture path: raw";
constexpr const char* PIN_FAILED = "module-echo-cancel reference pin failed (its own reference stays): ";
constexpr const char* CONTROL_UNAVAILABLE = "module-echo-cancel reference unavailable: ";
constexpr const char* DECLINED = "sound server echo canceller declined — raw capture, software AEC stays on: ";

struct Captured {
  bool frames = false;
  std::vector<std::string> messages;
  bool logged(std::string_view text) const { return std::ranges::find(messages, text) != messages.end(); }
  bool logged_start(std::string_view prefix) const {
    return std::ranges::any_of(messages, [&](const std::string& m) { return m.starts_with(prefix); });
  }
};

// Captures the source for a moment with voice processing asked for.
Captured capture_with_voice_processing(const CaptureSource& source, std::optional<std::string> reference,
                                       const std::shared_ptr<std::atomic<bool>>& os_aec) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  Captured out;
  auto mic = spawn_capture_for_source(pulse_capture_spawner(), "tavik-wasapi-mic", source, Track::Mic, std::nullopt,
                                      std::make_shared<ChunkCell>(), std::make_shared<TrackChunkStats>(),
                                      MicMode::voice_processing(std::move(reference), os_aec));
  EXPECT_TRUE(mic) << mic.error().to_string();
  if (!mic) return out;
  auto [tap, tap_rx] = make_frame_tap_channel();
  {
    std::lock_guard lock(mic->frame_tap->mutex);
    mic->frame_tap->sender.emplace(tap);
  }
  CaptureFrame frame;
  out.frames = tap_rx.recv_for(frame, 3000ms);
  EXPECT_TRUE(stop_capture_stream(*mic));
  for (const auto& record : log.records()) {
    if (record.target == PULSE_TARGET) out.messages.push_back(record.message);
  }
  return out;
}

TEST(PulseEchoCancel, TheSourceOfAnEchoCancelFilterIsCapturedOnTheOsPath) {
  REQUIRE_PULSE_DAEMON();
  const auto canceller = load_echo_canceller("ec_mic", "ec_out");
  ASSERT_TRUE(canceller) << "module-echo-cancel did not load into the test daemon";
  const auto ec_mic = source_named("ec_mic");
  ASSERT_TRUE(ec_mic) << "the filter's source is listed as a microphone";
  EXPECT_EQ(ec_mic->kind, SourceKind::Mic);

  struct Case {
    const char* what;
    std::optional<std::string> reference;
    bool pin_warning;
  };
  // The filter's sink plays on "speakers": that output, or the sink itself,
  // is the canceller's reference; "headset" is not and cannot be made so.
  for (const Case& c : {Case{"no reference asked", std::nullopt, false}, Case{"the output it plays on", "speakers", false},
                        Case{"its own sink", "ec_out", false}, Case{"another output", "headset", true}}) {
    SCOPED_TRACE(c.what);
    auto os_aec = std::make_shared<std::atomic<bool>>(false);
    const Captured captured = capture_with_voice_processing(*ec_mic, c.reference, os_aec);
    EXPECT_TRUE(os_aec->load());
    EXPECT_TRUE(captured.frames) << "frames flow on the OS path";
    EXPECT_TRUE(captured.logged(OS_PATH));
    EXPECT_FALSE(captured.logged(RAW_PATH));
    EXPECT_FALSE(captured.logged_start(DECLINED));
    EXPECT_EQ(captured.logged_start(PIN_FAILED), c.pin_warning);
    EXPECT_FALSE(captured.logged_start(CONTROL_UNAVAILABLE));
  }
}

TEST(PulseEchoCancel, AFilterWhoseCancellerDoesNothingAndAPlainMicrophoneDecline) {
  REQUIRE_PULSE_DAEMON();
  const auto canceller = load_echo_canceller("ec_null_mic", "ec_null_out", "null");
  ASSERT_TRUE(canceller) << "module-echo-cancel did not load into the test daemon";
  for (const char* name : {"ec_null_mic", VIRTUAL_MIC}) {
    SCOPED_TRACE(name);
    const auto mic = source_named(name);
    ASSERT_TRUE(mic);
    auto os_aec = std::make_shared<std::atomic<bool>>(true);
    const Captured captured = capture_with_voice_processing(*mic, std::string(SPEAKERS), os_aec);
    EXPECT_FALSE(os_aec->load());
    EXPECT_TRUE(captured.frames) << "frames flow on the raw path";
    EXPECT_TRUE(captured.logged(std::string(DECLINED) +
                                "PipeWire: no active echo-cancellation effect on the communications stream"));
    EXPECT_TRUE(captured.logged(RAW_PATH));
    EXPECT_FALSE(captured.logged(OS_PATH));
    EXPECT_FALSE(captured.logged_start(PIN_FAILED));
  }
}

// The loopback never takes the OS path, whatever its mode.
TEST(PulseEchoCancel, TheLoopbackIsNeverVoiceProcessed) {
  REQUIRE_PULSE_DAEMON();
  const auto canceller = load_echo_canceller("ec_mic", "ec_out");
  ASSERT_TRUE(canceller);
  const auto monitor = source_named("ec_out.monitor");
  ASSERT_TRUE(monitor);
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  auto os_aec = std::make_shared<std::atomic<bool>>(true);
  auto system = spawn_capture_for_source(pulse_capture_spawner(), "tavik-wasapi-sys", *monitor, Track::System,
                                         std::nullopt, std::make_shared<ChunkCell>(),
                                         std::make_shared<TrackChunkStats>(),
                                         MicMode::voice_processing(std::nullopt, os_aec));
  ASSERT_TRUE(system) << system.error().to_string();
  EXPECT_TRUE(stop_capture_stream(*system));
  EXPECT_FALSE(os_aec->load());
  for (const auto& record : log.records()) {
    EXPECT_NE(record.message, OS_PATH);
    EXPECT_FALSE(record.message.starts_with(DECLINED));
  }
}

}  // namespace
}  // namespace tavik::audio_engine
