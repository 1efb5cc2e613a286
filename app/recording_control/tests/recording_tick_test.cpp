// The recording tick's audio warnings and its clock rule.

#include "tavik/recording_control/recording_tick.h"

#include <gtest/gtest.h>

#include "tavik/testing/captured_log.h"

namespace tavik::recording_control {
namespace {

namespace notices = recorder::audio_notices;
using recorder::AudioNotice;

TEST(AudioWarning, EveryNoticeButTheCodecDownshiftHasItsKindAndFields) {
  const std::pair<AudioNotice, const char*> cases[] = {
      {notices::MicFailedOver{"USB \"Pro\" Mic", 4294967295u},
       R"({"kind":"mic-failed-over","to":"USB \"Pro\" Mic","id":4294967295})"},
      {notices::MicMutedExternally{}, R"({"kind":"mic-muted-externally"})"},
      {notices::MicVeryQuiet{}, R"({"kind":"mic-very-quiet"})"},
      {notices::MicRetrying{}, R"({"kind":"mic-retrying"})"},
      {notices::MicDeadAir{}, R"({"kind":"mic-dead-air"})"},
      {notices::MicHeldByCall{}, R"({"kind":"mic-held-by-call"})"},
      {notices::MicRecovered{}, R"({"kind":"mic-recovered"})"},
      {notices::SystemAudioLost{}, R"({"kind":"system-audio-lost"})"},
      {notices::SystemAudioRecovered{}, R"({"kind":"system-audio-recovered"})"},
      {notices::ReconnectFailed{audio_engine::Track::Mic}, R"({"kind":"reconnect-failed","track":"Mic"})"},
      {notices::ReconnectFailed{audio_engine::Track::System}, R"({"kind":"reconnect-failed","track":"System"})"},
      {notices::RecordingWriteFailed{audio_engine::Track::Mic, "No space left on device (os error 28)"},
       R"x({"kind":"recording-write-failed","track":"Mic","message":"No space left on device (os error 28)"})x"},
  };
  for (const auto& [notice, expected] : cases) EXPECT_EQ(audio_warning_payload(notice), expected) << expected;
  EXPECT_FALSE(audio_warning_payload(notices::CodecDownshifted{"bluez_00_11"}));
}

TEST(AudioWarning, NoticesOfOneTickGoOutInOrderAndADownshiftPinsTheHeadsetInstead) {
  const std::vector<AudioNotice> drained{notices::MicDeadAir{}, notices::CodecDownshifted{"bluez_AA_BB"},
                                         notices::MicFailedOver{"Desk mic", 7},
                                         notices::CodecDownshifted{"bluez_AA_BB"}, notices::MicRecovered{}};
  std::vector<std::pair<std::string, std::string>> sent;
  std::vector<std::string> pinned;
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  handle_audio_notices(
      drained, [&](std::string_view event, std::string payload) { sent.emplace_back(std::string(event), payload); },
      [&](std::string_view stem) { pinned.emplace_back(stem); });

  ASSERT_EQ(sent.size(), 3u);
  for (const auto& [event, payload] : sent) EXPECT_EQ(event, "audio-warning");
  EXPECT_EQ(sent[0].second, R"({"kind":"mic-dead-air"})");
  EXPECT_EQ(sent[1].second, R"({"kind":"mic-failed-over","to":"Desk mic","id":7})");
  EXPECT_EQ(sent[2].second, R"({"kind":"mic-recovered"})");
  EXPECT_EQ(pinned, (std::vector<std::string>{"bluez_AA_BB", "bluez_AA_BB"}));
  std::vector<std::string> lines;
  for (const auto& r : log.records()) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "audio notice -> frontend: MicDeadAir",
                       "bt prefs: bluez_AA_BB pinned to CVSD on this machine",
                       "audio notice -> frontend: MicFailedOver { to: \"Desk mic\", id: 7 }",
                       "bt prefs: bluez_AA_BB pinned to CVSD on this machine",
                       "audio notice -> frontend: MicRecovered",
                   }));
}

struct ClockCase {
  const char* name;
  ClockAnchor anchor;
  std::int64_t now_ms;
  std::uint64_t real_ms;
  std::optional<ClockVerdict> verdict;
};

TEST(RecordingClock, ThePageIsCorrectedOnlyBeyondTwoSecondsAndAHeldClockRunsAgainWithTheAudio) {
  constexpr std::int64_t T = 1'700'000'000'000;
  const ClockCase cases[] = {
      {"running, 2001 ms ahead of the audio", {true, T, 10'000}, T + 5'000, 12'999, ClockVerdict::Holds},
      {"running, exactly 2000 ms ahead", {true, T, 10'000}, T + 5'000, 13'000, std::nullopt},
      {"running, in step", {true, T, 10'000}, T + 5'000, 15'000, std::nullopt},
      {"running, exactly 2000 ms behind", {true, T, 10'000}, T + 5'000, 17'000, std::nullopt},
      {"running, 2001 ms behind the audio", {true, T, 10'000}, T + 5'000, 17'001, ClockVerdict::Runs},
      {"running, anchor from the future counts no time", {true, T + 9'000, 10'000}, T, 10'000, std::nullopt},
      {"held, audio flows again", {false, T, 10'000}, T + 5'000, 10'001, ClockVerdict::Runs},
      {"held, no new audio", {false, T, 10'000}, T + 60'000, 10'000, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto correction = clock_correction(c.anchor, c.now_ms, c.real_ms);
    ASSERT_EQ(correction.has_value(), c.verdict.has_value()) << c.name;
    if (!correction) continue;
    EXPECT_EQ(correction->verdict, *c.verdict) << c.name;
    EXPECT_EQ(correction->anchor.running, *c.verdict == ClockVerdict::Runs) << c.name;
    EXPECT_EQ(correction->anchor.since_unix_ms, c.now_ms) << c.name;
    EXPECT_EQ(correction->anchor.recorded_ms, c.real_ms) << c.name;
  }
  EXPECT_EQ(clock_correction({true, T, 10'000}, T + 5'000, 0)->shown_ms, 15'000u);
}

}  // namespace
}  // namespace tavik::recording_control
