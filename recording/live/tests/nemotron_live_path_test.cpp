// A two-minute meeting through the live pipeline with the streaming
// recogniser (the generated model of tests/fixtures/nemotron_models.py):
// espeak-ng speech on both tracks, taking turns, fed to the capture taps
// at eight times real time. Every utterance becomes one final line on its
// track that stays, on the page and in live_transcript.jsonl, and no
// pending line is left; the system's sound on the microphone still goes as
// echo.
//
// The generated model writes the same few words whatever it hears, so the
// two sides' lines share nearly all their words: only where the system
// track actually sounded can a microphone line be its echo.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tavik/live_pipeline/live_pipeline.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/live_pipeline/mic_stage.h"
#include "tavik/providers_local/nemotron_live_engine.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MEETING_RATE = 16000;
constexpr std::size_t CAPTURE_FRAME = 320;  // 20 ms, as capture delivers it
constexpr int SPEED = 8;
constexpr double MEETING_S = 122;
// When each side starts an utterance, in seconds: the microphone's after the
// first half minute are the ones that went missing as echo of the system's
// words of the 20 s before them.
constexpr double MIC_AT[] = {2, 30, 59, 89, 108};
constexpr double SYSTEM_AT[] = {10, 17, 24, 40, 46, 70, 78, 98, 115};
// The system's utterance that the microphone also hears (from a
// loudspeaker, uncancelled): its copy on the microphone is echo.
constexpr double HEARD_AT = 78;

class SteadyVolume final : public MicVolumeControl {
 public:
  std::optional<float> read(std::uint32_t) override { return 0.5F; }
  bool set(std::uint32_t, float) override { return true; }
};

const std::filesystem::path& recogniser() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path models = TAVIK_TEST_NEMOTRON_MODELS;
    providers_local_testing::generate_nemotron_models(models, "tiny");
    return models / "nemotron" / "good";
  }();
  return path;
}

void mix_at(std::vector<float>& track, const std::vector<float>& clip, double at_s, float gain) {
  const auto at = static_cast<std::size_t>(at_s * MEETING_RATE);
  for (std::size_t i = 0; i < clip.size() && at + i < track.size(); ++i) track[at + i] += gain * clip[i];
}

std::int16_t pcm(float value) { return static_cast<std::int16_t>(std::clamp(value, -1.0F, 1.0F) * 32767.0F); }

// What the page's caption list makes of the events: the finals of each
// track, and its pending line.
struct Captions {
  void apply(const LiveUiEvent& event) {
    if (const auto* final = std::get_if<ui_events::Final>(&event)) {
      finals[final->track].push_back(*final);
      pending.erase(final->track);
    } else if (const auto* interim = std::get_if<ui_events::Interim>(&event)) {
      if (interim->text.empty()) {
        pending.erase(interim->track);
        ++withdrawn;
      } else {
        pending[interim->track] = interim->text;
      }
    }
  }
  std::map<LiveTrack, std::vector<ui_events::Final>> finals;
  std::map<LiveTrack, std::string> pending;
  int withdrawn = 0;
};

std::vector<double> starts_s(const std::vector<std::uint32_t>& starts_ms) {
  std::vector<double> out;
  for (const std::uint32_t ms : starts_ms) out.push_back(static_cast<double>(ms) / 1000.0);
  return out;
}

// Each utterance's line starts where it was said (within the 80 ms frames
// of the recogniser and espeak-ng's lead-in).
void expect_lines_at(const std::vector<std::uint32_t>& starts_ms, std::span<const double> said_at,
                     const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(starts_ms.size(), said_at.size()) << ::testing::PrintToString(starts_s(starts_ms));
  for (std::size_t i = 0; i < said_at.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(starts_ms[i]) / 1000.0, said_at[i], 0.6) << "utterance " << i;
  }
}

TEST(NemotronLivePath, EveryUtteranceOfATwoMinuteMeetingIsALineThatStays) {
  const auto mic_clip = providers_local_testing::spoken("Good morning everyone, let us start with the budget.", 3500);
  const auto system_clip =
      providers_local_testing::spoken("Thanks for having me, we can share the numbers.", 3500, "en+f3");
  std::vector<float> mic(static_cast<std::size_t>(MEETING_S * MEETING_RATE), 0.0F);
  std::vector<float> system(mic.size(), 0.0F);
  for (const double at : MIC_AT) mix_at(mic, mic_clip, at, 1.0F);
  for (const double at : SYSTEM_AT) mix_at(system, system_clip, at, 1.0F);
  mix_at(mic, system_clip, HEARD_AT, 0.6F);

  tavik::testing::TempDir dir;
  auto [mic_sender, mic_receiver] = audio_engine::make_frame_tap_channel();
  auto [system_sender, system_receiver] = audio_engine::make_frame_tap_channel();
  recorder::LivePipelineStart start(std::move(mic_receiver), std::move(system_receiver));
  auto [device_events, device_events_receiver] = audio_engine::make_device_event_channel();
  start.events = device_events;
  start.live_transcript_path = dir.path() / "live_transcript.jsonl";
  start.started_at = std::chrono::steady_clock::now();
  start.paused = std::make_shared<std::atomic<bool>>(false);
  start.mic_activity = std::make_shared<recorder::MicActivity>();
  auto [mic_changes, mic_changes_receiver] = audio_engine::make_channel<recorder::MicChange>();
  start.mic_change = std::move(mic_changes_receiver);
  LivePipelineOptions options;
  auto [ui_sender, ui] = make_live_ui_channel(100000);
  options.ui = std::move(ui_sender);
  options.volume = std::make_shared<SteadyVolume>();
  options.engines =
      LiveEngines{std::make_shared<providers_local::NemotronLiveEngine>(recogniser(), "Nemotron Speech Streaming"), {}};
  auto pipeline = start_live_pipeline(std::move(start), options);
  ASSERT_TRUE(pipeline) << pipeline.error().to_string();

  Captions captions;
  const auto take_events = [&] {
    std::optional<LiveUiEvent> event;
    while (ui.try_recv(event) == RecvStatus::Value) captions.apply(*event);
  };
  {
    const audio_engine::FrameTapSender mic_tap = std::move(mic_sender);
    const audio_engine::FrameTapSender system_tap = std::move(system_sender);
    const auto began = std::chrono::steady_clock::now();
    std::uint64_t frames = 0;
    for (std::size_t at = 0; at + CAPTURE_FRAME <= mic.size(); at += CAPTURE_FRAME, ++frames) {
      audio_engine::CaptureFrame mic_frame;
      audio_engine::CaptureFrame system_frame;
      for (std::size_t i = 0; i < CAPTURE_FRAME; ++i) {
        // A faint room noise on the microphone, as a real one always hears.
        const auto noise = static_cast<float>(static_cast<int>((at + i) * 7919 % 41) - 20) / 32768.0F;
        mic_frame.samples[i] = pcm(mic[at + i] + noise);
        system_frame.samples[i] = pcm(system[at + i]);
      }
      mic_frame.stream_offset = system_frame.stream_offset = at;
      mic_frame.host_ns = system_frame.host_ns = 1'000'000'000ULL + frames * 20'000'000ULL;
      ASSERT_EQ(mic_tap.send(mic_frame), audio_engine::TapSend::Sent);
      ASSERT_EQ(system_tap.send(system_frame), audio_engine::TapSend::Sent);
      std::this_thread::sleep_until(began + std::chrono::microseconds(20'000 / SPEED) * (frames + 1));
      take_events();
    }
  }  // the taps close: the meeting ended
  (*pipeline)->finish(true);
  take_events();

  const auto to_starts = [](const std::vector<ui_events::Final>& lines) {
    std::vector<std::uint32_t> out;
    for (const auto& line : lines) out.push_back(line.start_ms);
    return out;
  };
  expect_lines_at(to_starts(captions.finals[LiveTrack::Mic]), MIC_AT, "the page's microphone lines");
  expect_lines_at(to_starts(captions.finals[LiveTrack::System]), SYSTEM_AT, "the page's system lines");
  EXPECT_TRUE(captions.pending.empty()) << "a pending line stays: " << captions.pending.begin()->second;
  EXPECT_EQ(captions.withdrawn, 1) << "the echo's pending line was withdrawn";

  const auto lines = read_live_transcript_lines(dir.path() / "live_transcript.jsonl");
  ASSERT_TRUE(lines);
  std::map<LiveTrack, std::vector<std::uint32_t>> kept;
  for (const auto& line : *lines) {
    if (line.final) kept[line.track].push_back(line.start_ms);
  }
  expect_lines_at(kept[LiveTrack::Mic], MIC_AT, "the live transcript's microphone lines");
  expect_lines_at(kept[LiveTrack::System], SYSTEM_AT, "the live transcript's system lines");
}

}  // namespace
}  // namespace tavik::live_pipeline
