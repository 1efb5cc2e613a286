// Caption delay of live recognition: 30 s of speech fed in real time, as
// capture delivers it (20 ms frames), through one track's realtime task
// and consumer to the UI channel, with the live Whisper engine on the
// generated base-size model (the shape and cost of ggml-base.en.bin,
// random weights), the process pinned to two cores. The delay of a final
// caption is the time from the moment the end of its segment (by the
// engine's own segment times; random weights decode nonsense, so the
// words themselves cannot be timed) was fed to the moment the caption
// reached the UI channel. Reports p50 and p95 (goal: p95 at most 1.5 s).
//
// The model is generated on the first run beside the providers-local
// benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "live_runtime.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/live_pipeline/realtime_track.h"
#include "tavik/providers_local/live_whisper_engine.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/pinned_cpus.h"

namespace {

using namespace tavik::live_pipeline;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int LIVE_THREADS = 2;
constexpr int SPEECH_MS = 30'000;

const char* const SPEECH =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan, "
    "and at the end we will agree on the dates for the product launch. "
    "The budget is mostly unchanged. Travel costs went up a little, because the team visited "
    "two customers in person, but the software licences came in lower than we expected. "
    "On hiring, we would like to bring in two engineers and one designer before the summer.";

const std::filesystem::path& model_path() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_BENCH_WHISPER_MODEL;
    if (!std::filesystem::exists(target)) tavik::providers_local_testing::generate_whisper_model(target, "base");
    return target;
  }();
  return path;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void CaptionDelay2Cores(benchmark::State& state) {
  const tavik::testing::PinnedCpus pinned(2);
  const std::vector<float> audio = tavik::providers_local_testing::spoken(SPEECH, SPEECH_MS);
  std::vector<double> delays_ms;
  std::vector<double> interim_delays_ms;
  for (auto _ : state) {
    auto engine = std::make_shared<tavik::providers_local::LiveWhisperEngine>(
        "whisper (cpu)", 30'000,
        tavik::providers_local::live_whisper_model_loader({model_path(), LIVE_THREADS, std::nullopt, "en"}));
    if (auto model = engine->runner(); !model) {  // the load is not part of a caption's delay
      state.SkipWithError(model.error().c_str());
      break;
    }
    const auto dir = std::filesystem::temp_directory_path() / "tavik-bench-caption-delay";
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir / "live_transcript.jsonl");
    auto runtime = *LiveRuntime::start();
    auto [ui, ui_receiver] = make_live_ui_channel(100000);
    auto [frames, frames_receiver] = make_live_channel<LiveFrame>();
    auto [done, done_receiver] = tavik::audio_engine::make_channel<std::monostate>();
    RealtimeTrackInputs inputs;
    inputs.engines = LiveEngines{engine, {}};
    inputs.vocabulary = std::make_shared<const std::vector<std::string>>();
    inputs.transcript =
        std::make_shared<LiveTranscriptWriter>(*LiveTranscriptWriter::open(dir / "live_transcript.jsonl"));
    inputs.ui = std::move(ui);
    inputs.telemetry = tavik::recorder_services::disabled_sink();
    inputs.track_offset_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
    inputs.echo_pool = std::make_shared<EchoPool>();
    inputs.source = std::move(frames_receiver);
    inputs.completion = std::move(done);
    spawn_realtime_task(runtime, std::move(inputs));

    // The captions as they reach the page, with their arrival time.
    std::vector<std::pair<std::uint32_t, Clock::time_point>> finals;
    std::vector<std::pair<std::uint32_t, Clock::time_point>> interims;
    std::jthread listener([&ui_receiver, &finals, &interims](std::stop_token) {
      while (auto event = ui_receiver.recv()) {
        if (const auto* final = std::get_if<ui_events::Final>(&*event)) {
          finals.emplace_back(final->end_ms, Clock::now());
        } else if (const auto* interim = std::get_if<ui_events::Interim>(&*event)) {
          interims.emplace_back(interim->end_ms, Clock::now());
        }
      }
    });

    const auto start = Clock::now();
    for (std::size_t at = 0, frame = 0; at < audio.size(); at += 320, ++frame) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * frame));
      LiveFrame live;
      for (std::size_t i = at; i < std::min(audio.size(), at + 320); ++i) {
        live.samples.push_back(static_cast<std::int16_t>(std::clamp(audio[i], -1.0F, 1.0F) * 32767.0F));
      }
      frames.send(std::move(live));
    }
    frames.reset();
    std::optional<std::monostate> nothing;
    done_receiver.recv_until(Clock::now() + 60s, nothing);
    runtime->shutdown(5s);
    listener.join();
    for (const auto& [end_ms, arrived] : interims) {
      interim_delays_ms.push_back(
          std::chrono::duration<double, std::milli>(arrived - (start + std::chrono::milliseconds(end_ms))).count());
    }
    for (const auto& [end_ms, arrived] : finals) {
      delays_ms.push_back(
          std::chrono::duration<double, std::milli>(arrived - (start + std::chrono::milliseconds(end_ms))).count());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (delays_ms.empty()) {
    state.SkipWithError("no final captions");
    return;
  }
  state.counters["finals"] = static_cast<double>(delays_ms.size());
  state.counters["p50_delay_ms"] = percentile(delays_ms, 0.50);
  state.counters["p95_delay_ms"] = percentile(delays_ms, 0.95);
  // The first sight of the words, for comparison.
  if (!interim_delays_ms.empty()) {
    state.counters["interims"] = static_cast<double>(interim_delays_ms.size());
    state.counters["interim_p50_ms"] = percentile(interim_delays_ms, 0.50);
    state.counters["interim_p95_ms"] = percentile(interim_delays_ms, 0.95);
  }
}
BENCHMARK(CaptionDelay2Cores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
