// The log texts of recording values: debug forms of device events, the
// live client's and echo canceller's errors, and the lines that carry them.

#include "tavik/recording/recording_diagnostics.h"

#include <gtest/gtest.h>

#include "tavik/testing/captured_log.h"

namespace tavik::recording {
namespace {

namespace ev = audio_engine::device_events;
using audio_engine::DeviceEvent;
using audio_engine::DeviceKey;

struct EventCase {
  DeviceEvent event;
  std::string text;
};

class EventDebugForm : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventDebugForm, PrintsVariantAndFields) { EXPECT_EQ(debug_form(GetParam().event), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EventDebugForm,
    ::testing::Values(EventCase{ev::DeviceAdded{DeviceKey{"a.monitor"}, audio_engine::SourceKind::Monitor},
                                R"(DeviceAdded { key: DeviceKey("a.monitor"), kind: Monitor })"},
                      EventCase{ev::DeviceRemoved{DeviceKey{""}}, R"(DeviceRemoved { key: DeviceKey("") })"},
                      EventCase{ev::DefaultInputChanged{std::nullopt}, "DefaultInputChanged { key: None }"},
                      EventCase{ev::DefaultOutputChanged{DeviceKey{"say \"hi\""}, audio_engine::OutputClass::Headphone},
                                R"(DefaultOutputChanged { key: Some(DeviceKey("say \"hi\"")), class: Headphone })"},
                      EventCase{ev::ProfileChanged{"card\t1"}, R"(ProfileChanged { card: "card\t1" })"},
                      EventCase{ev::VolumeChanged{DeviceKey{"m"}, 0.5F, false},
                                R"(VolumeChanged { key: DeviceKey("m"), volume: 0.5, muted: false })"},
                      EventCase{ev::VolumeChanged{DeviceKey{"m"}, 1.0F, true},
                                R"(VolumeChanged { key: DeviceKey("m"), volume: 1.0, muted: true })"},
                      EventCase{ev::StreamDied{audio_engine::Track::System, "gone\n"},
                                R"(StreamDied { track: System, reason: Error("gone\n") })"},
                      EventCase{ev::StreamDied{audio_engine::Track::Mic, audio_engine::StreamEnd::no_frames()},
                                "StreamDied { track: Mic, reason: NoFrames }"},
                      EventCase{ev::StreamDied{audio_engine::Track::System, audio_engine::StreamEnd::target_gone()},
                                "StreamDied { track: System, reason: TargetGone }"},
                      EventCase{ev::SilenceStarted{audio_engine::Track::Mic}, "SilenceStarted { track: Mic }"},
                      EventCase{ev::DeadAirEnded{audio_engine::Track::System}, "DeadAirEnded { track: System }"},
                      EventCase{ev::SinkInputAdded{42}, "SinkInputAdded { stream_id: 42 }"},
                      EventCase{ev::SystemWoke{1500}, "SystemWoke { gap: 1.5s }"},
                      EventCase{ev::SystemWoke{250}, "SystemWoke { gap: 250ms }"}));

TEST(DebugForms, ValuesPrintAsTheirNames) {
  EXPECT_EQ(debug_form(StreamDeathReason{StreamDeathReason::Kind::TargetGone, ""}), "TargetGone");
  EXPECT_EQ(debug_form(StreamDeathReason{StreamDeathReason::Kind::NoFrames, ""}), "NoFrames");
  EXPECT_EQ(debug_form(StreamDeathReason{StreamDeathReason::Kind::Error, "x\"y"}), R"(Error("x\"y"))");
  EXPECT_EQ(debug_form(audio_engine::OutputClass::Unknown), "Unknown");
  EXPECT_EQ(debug_form(DeviceKey{std::string("a\0b\x01\\é", 7)}), R"(DeviceKey("a\0b\u{1}\\é"))");
}

TEST(DebugForms, FloatsAndDurations) {
  EXPECT_EQ(debug_float(0.25F), "0.25");
  EXPECT_EQ(debug_float(0.0F), "0.0");
  EXPECT_EQ(debug_float(0.0001F), "0.0001");
  EXPECT_EQ(debug_float(0.00001F), "1e-5");
  EXPECT_EQ(debug_float(1e16F), "1e16");
  EXPECT_EQ(debug_float(123456.0F), "123456.0");
  EXPECT_EQ(debug_duration_ms(0), "0ns");
  EXPECT_EQ(debug_duration_ms(2000), "2s");
  EXPECT_EQ(debug_duration_ms(60001), "60.001s");
}

TEST(ErrorTexts, LiveClientAndEchoCanceller) {
  EXPECT_EQ(live_client_error_text("no model"), "backend init failed: no model");
  EXPECT_EQ(audio_processing_error_text(-1),
            "audio processing module: WebRTC AudioProcessing error: Unspecified error");
  EXPECT_EQ(audio_processing_error_text(-7), "audio processing module: WebRTC AudioProcessing error: Bad sample rate");
  EXPECT_EQ(audio_processing_error_text(-12),
            "audio processing module: WebRTC AudioProcessing error: Feature not enabled");
  EXPECT_EQ(invalid_frame_text(160, 80), "invalid frame: expected 160 samples, got 80");
}

TEST(LogLines, SupervisorWritesVolumeChangesAtDebugOnly) {
  testing::CapturedLog log(base::LogLevel::Info);
  log_supervisor_event(ev::StreamDied{audio_engine::Track::Mic, "x"});
  log_supervisor_event(ev::VolumeChanged{DeviceKey{"m"}, 0.5F, false});
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].target, "recording::supervisor");
  EXPECT_EQ(records[0].message, R"(supervisor: StreamDied { track: Mic, reason: Error("x") })");
}

TEST(LogLines, LivePipelineLines) {
  testing::CapturedLog log(base::LogLevel::Debug);
  log_capture_health(ev::SilenceStarted{audio_engine::Track::Mic});
  log_live_client_error(audio_engine::Track::Mic, live_client_error_text("d"));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].target, "recording::live_pipeline");
  EXPECT_EQ(records[0].level, base::LogLevel::Debug);
  EXPECT_EQ(records[0].message, "capture health: SilenceStarted { track: Mic }");
  EXPECT_EQ(records[1].level, base::LogLevel::Info);
  EXPECT_EQ(records[1].message, "live pipeline: client.run() for Mic returned Err: backend init failed: d");
}

}  // namespace
}  // namespace tavik::recording
