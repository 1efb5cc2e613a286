// The microphone's echo filter on played audio: the far voice of the echo
// fixture goes through the system track's anchoring as the monitor hears
// it, at the level the meeting application plays it, while the microphone
// hears its echo loudly (the speakers are loud whatever the application's
// own volume). A microphone final that repeats the far voice under its
// sound is echo; one that repeats it while the far side is silent is the
// user's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "echo_fixture.h"
#include "live_gain.h"
#include "tavik/live_pipeline/live_echo.h"
#include "tavik/live_pipeline/live_event_consumer.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

using providers_local::LiveEvent;

constexpr std::size_t GATE_FRAME = audio_engine::FRAME_SAMPLES;

LiveEvent gate_final(std::string text, std::uint32_t start_ms, std::uint32_t end_ms) {
  transcript::Segment s;
  s.text = std::move(text);
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  return LiveEvent{LiveEvent::Final{std::move(s)}};
}

// The far voice through the system track's anchoring, scaled by the
// application's volume: the levels the echo filter reads.
std::shared_ptr<LevelHistory> played_system_levels(const std::vector<std::int16_t>& far, double volume) {
  auto levels = std::make_shared<LevelHistory>();
  SystemAnchor anchor(nullptr, nullptr, levels);
  for (std::size_t at = 0; at + GATE_FRAME <= far.size(); at += GATE_FRAME) {
    TapFrame frame;
    for (std::size_t i = 0; i < GATE_FRAME; ++i) {
      frame.samples[i] = static_cast<std::int16_t>(std::lround(far[at + i] * volume));
    }
    (void)anchor.on_frame(frame);
  }
  return levels;
}

// The microphone's levels, one per 20 ms, as its echo task records them.
std::shared_ptr<LevelHistory> mic_levels(const std::vector<std::int16_t>& mic) {
  auto levels = std::make_shared<LevelHistory>();
  for (std::size_t at = 0; at + GATE_FRAME <= mic.size(); at += GATE_FRAME) {
    levels->record_level(at * 1000 / denoise::testing::RATE,
                         detail::block_peak(std::span<const std::int16_t>(mic.data() + at, GATE_FRAME)));
  }
  return levels;
}

struct Heard {
  bool echo_dropped = false;
  bool reply_kept = false;
};

// The far side's final over its first words (0 … 4 s), then two microphone
// finals with those words: the echo under them, and the user repeating
// them while the far side is silent (within the near voice's turn, 10 …
// 14 s, more than a second from the far voice on either side).
Heard judge(double volume) {
  const auto& fixture = denoise::testing::echo_fixture();
  tavik::testing::TempDir dir;
  auto transcript = std::make_shared<LiveTranscriptWriter>(*LiveTranscriptWriter::open(dir.path() / "live.jsonl"));
  auto pool = std::make_shared<EchoPool>(played_system_levels(fixture.system, volume));
  const auto inputs = [&](LiveTrack track) {
    ConsumerInputs in;
    in.track = track;
    in.track_offset_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
    in.telemetry = recorder_services::disabled_sink();
    in.engine = std::make_shared<ActiveEngineInfo>("whisper-local", "whisper (cpu)");
    in.backend = std::make_shared<LiveBackendState>();
    in.levels = track == LiveTrack::Mic ? mic_levels(fixture.mic) : nullptr;
    in.transcript = transcript;
    in.echo_pool = pool;
    in.casing = transcript::new_casing_state({});
    return in;
  };
  LiveEventConsumer system(inputs(LiveTrack::System));
  LiveEventConsumer mic(inputs(LiveTrack::Mic));
  const std::string words = "hello from the remote office we finished the migration last week";
  EXPECT_TRUE(system.handle(gate_final(words, 0, 4000)));
  Heard heard;
  const auto echo = mic.handle(gate_final(words, 200, 4200));
  heard.echo_dropped = echo && std::holds_alternative<ui_events::Interim>(*echo);
  const auto reply = mic.handle(gate_final(words, 11200, 12800));
  heard.reply_kept = reply && std::holds_alternative<ui_events::Final>(*reply);
  return heard;
}

TEST(EchoGate, TheEchoOfTheFarVoiceIsDroppedAtAnyVolumeOfTheMeetingApplication) {
  struct Case {
    const char* what;
    double volume;
  };
  // 0.01 (-40 dB) puts the far voice's peaks near -50 dBFS on the monitor,
  // under any fixed speech level, while the speakers still play it loudly.
  for (const Case& c : {Case{"played at full volume", 1.0}, Case{"the application turned down", 0.01},
                        Case{"turned down further", 0.002}}) {
    SCOPED_TRACE(c.what);
    const Heard heard = judge(c.volume);
    EXPECT_TRUE(heard.echo_dropped) << "the echo's words reached the transcript as the user's";
    EXPECT_TRUE(heard.reply_kept) << "the user's own reply was taken for echo";
  }
}

}  // namespace
}  // namespace tavik::live_pipeline
