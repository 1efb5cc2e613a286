#include "two_track_feed.h"

#include <algorithm>
#include <thread>

#include "live_runtime.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/live_pipeline/realtime_track.h"

namespace tavik::bench_live {

namespace {

using namespace tavik::live_pipeline;
using namespace std::chrono_literals;

constexpr std::size_t FRAME_SAMPLES = 320;  // 20 ms

LiveFrame frame_of(const std::vector<float>& audio, std::size_t at) {
  LiveFrame live;
  for (std::size_t i = at; i < std::min(audio.size(), at + FRAME_SAMPLES); ++i) {
    live.samples.push_back(static_cast<std::int16_t>(std::clamp(audio[i], -1.0F, 1.0F) * 32767.0F));
  }
  return live;
}

int track_index(LiveTrack track) { return track == LiveTrack::Mic ? 0 : 1; }

}  // namespace

FedTracks feed_two_tracks(const std::shared_ptr<const providers_local::LiveAsrEngine>& engine,
                          const std::vector<float>& mic, const std::vector<float>& system) {
  FedTracks run;
  const auto dir = std::filesystem::temp_directory_path() / "tavik-bench-caption-delay";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / "live_transcript.jsonl");
  auto runtime = *LiveRuntime::start();
  auto [ui, ui_receiver] = make_live_ui_channel(100000);
  auto transcript = std::make_shared<LiveTranscriptWriter>(*LiveTranscriptWriter::open(dir / "live_transcript.jsonl"));
  std::vector<LiveFrameSender> feeds;
  std::vector<CompletionReceiver> completions;
  for (const LiveTrack track : {LiveTrack::Mic, LiveTrack::System}) {
    auto [frames, frames_receiver] = make_live_channel<LiveFrame>();
    auto [done, done_receiver] = tavik::audio_engine::make_channel<std::monostate>();
    RealtimeTrackInputs inputs;
    inputs.track = track;
    inputs.engines = LiveEngines{engine, {}};
    inputs.vocabulary = std::make_shared<const std::vector<std::string>>();
    inputs.transcript = transcript;
    inputs.ui = ui;
    inputs.telemetry = tavik::recorder_services::disabled_sink();
    inputs.track_offset_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
    // A recording shares one pool, so that the microphone's finals that
    // repeat the system's are dropped as echo. The generated models write
    // the same script of words whatever they hear, and here both tracks
    // speak at once with no levels to tell echo from speech, so with one
    // pool the microphone's finals would all go as echo of the system's,
    // which two people saying different things never are: each track gets
    // its own.
    inputs.echo_pool = std::make_shared<EchoPool>();
    inputs.source = std::move(frames_receiver);
    inputs.completion = std::move(done);
    spawn_realtime_task(runtime, std::move(inputs));
    feeds.push_back(std::move(frames));
    completions.push_back(std::move(done_receiver));
  }
  ui.reset();

  std::jthread listener([&ui_receiver, &run](std::stop_token) {
    while (auto event = ui_receiver.recv()) {
      const auto now = Clock::now();
      if (const auto* final = std::get_if<ui_events::Final>(&*event)) {
        run.captions.push_back({track_index(final->track), CaptionKind::Final, final->start_ms, final->end_ms, now});
      } else if (const auto* interim = std::get_if<ui_events::Interim>(&*event); interim && !interim->text.empty()) {
        // (an interim without text only withdraws a dropped final's line)
        run.captions.push_back(
            {track_index(interim->track), CaptionKind::Interim, interim->start_ms, interim->end_ms, now});
      }
    }
  });

  run.start = Clock::now();
  const std::size_t samples = std::min(mic.size(), system.size());
  for (std::size_t at = 0, frame = 0; at < samples; at += FRAME_SAMPLES, ++frame) {
    std::this_thread::sleep_until(run.start + std::chrono::milliseconds(20 * frame));
    feeds[0].send(frame_of(mic, at));
    feeds[1].send(frame_of(system, at));
  }
  for (auto& feed : feeds) feed.reset();
  for (auto& completion : completions) {
    std::optional<std::monostate> nothing;
    completion.recv_until(Clock::now() + 60s, nothing);
  }
  runtime->shutdown(5s);
  listener.join();
  return run;
}

}  // namespace tavik::bench_live
