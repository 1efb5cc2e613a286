// A microphone asked for voice processing on the private daemon: the
// source of a module-echo-cancel filter is captured on the OS path when
// its canceller hears the output the system track records; one that hears
// another output, or cancels nothing, declines and the microphone is
// captured raw for the software canceller.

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

TEST(PulseEchoCancel, TheSourceOfAnEchoCancelFilterIsCapturedOnTheOsPathOnlyForTheRecordedOutput) {
  REQUIRE_PULSE_DAEMON();
  const auto canceller = load_echo_canceller("ec_mic", "ec_out");
  ASSERT_TRUE(canceller) << "module-echo-cancel did not load into the test daemon";
  const auto ec_mic = source_named("ec_mic");
  ASSERT_TRUE(ec_mic) << "the filter's source is listed as a microphone";
  EXPECT_EQ(ec_mic->kind, SourceKind::Mic);

  struct Case {
    const char* what;
    std::optional<std::string> reference;
    bool os_path;
  };
  // The filter's sink plays on "speakers" (the default output): that
  // output, or the sink itself, is the canceller's reference; "headset" is
  // not and cannot be made so, so nothing would cancel its echo.
  for (const Case& c : {Case{"the default output recorded", std::nullopt, true},
                        Case{"the output it plays on", "speakers", true}, Case{"its own sink", "ec_out", true},
                        Case{"another output recorded", "headset", false}}) {
    SCOPED_TRACE(c.what);
    auto os_aec = std::make_shared<std::atomic<bool>>(!c.os_path);
    const Captured captured = capture_with_voice_processing(*ec_mic, c.reference, os_aec);
    EXPECT_EQ(os_aec->load(), c.os_path);
    EXPECT_TRUE(captured.frames) << "frames flow on either path";
    EXPECT_EQ(captured.logged(OS_PATH), c.os_path);
    EXPECT_EQ(captured.logged(RAW_PATH), !c.os_path);
    if (c.os_path) {
      EXPECT_FALSE(captured.logged_start(DECLINED));
    } else {
      EXPECT_TRUE(captured.logged(std::string(DECLINED) +
                                  "PipeWire: the echo canceller ec_mic takes its reference from ec_out on speakers, "
                                  "not from headset, the output the system track records"));
    }
  }
}

// A canceller set up for another output than the default one: recording
// the default output, the software canceller runs; recording that output,
// the sound server's does.
TEST(PulseEchoCancel, ACancellerForAnotherOutputStandsAsideForTheDefaultOne) {
  REQUIRE_PULSE_DAEMON();
  const auto desk = DaemonModule::load({"module-null-sink", "sink_name=desk_speakers"});
  ASSERT_TRUE(desk) << "the test daemon refused another output";
  const auto canceller = load_echo_canceller("ec_desk_mic", "ec_desk_out", {}, "desk_speakers");
  ASSERT_TRUE(canceller) << "module-echo-cancel did not load into the test daemon";
  const auto mic = source_named("ec_desk_mic");
  ASSERT_TRUE(mic);
  auto os_aec = std::make_shared<std::atomic<bool>>(true);
  const Captured on_default = capture_with_voice_processing(*mic, std::nullopt, os_aec);
  EXPECT_FALSE(os_aec->load());
  EXPECT_TRUE(on_default.frames);
  EXPECT_TRUE(on_default.logged(RAW_PATH));
  EXPECT_TRUE(on_default.logged(std::string(DECLINED) +
                                "PipeWire: the echo canceller ec_desk_mic takes its reference from ec_desk_out on "
                                "desk_speakers, not from speakers, the output the system track records"));
  const Captured on_desk = capture_with_voice_processing(*mic, std::string("desk_speakers"), os_aec);
  EXPECT_TRUE(os_aec->load());
  EXPECT_TRUE(on_desk.frames);
  EXPECT_TRUE(on_desk.logged(OS_PATH));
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
