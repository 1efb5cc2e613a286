// The live echo canceller's real-time factor on one core: 60 s of a
// microphone that hears a far voice 120 ms late (with a near voice and
// room noise on top), fed with its far end in 20 ms blocks the way the
// live pipeline feeds it, armed and engaged the whole time, its output
// written to the chunk's live echo-cancelled microphone file as during a
// recording. The factor is processing time over audio time (goal: under
// 0.1, so that it keeps up on two cores beside live recognition).

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "tavik/live_pipeline/live_echo.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/temp_dir.h"

namespace {

using namespace tavik::live_pipeline;

constexpr std::size_t SECONDS = 60;
constexpr std::size_t RATE = 16000;
constexpr std::size_t DELAY = 1920;  // 120 ms

// Speech-like noise: white noise shaped by a syllable-rate envelope.
std::vector<std::int16_t> voice(std::uint32_t seed, std::size_t samples, float amplitude) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0F, 1.0F);
  std::vector<std::int16_t> out(samples);
  float low = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const float envelope = 0.5F + 0.5F * std::sin(static_cast<float>(i) * 2.0F * 3.14159F * 4.0F / RATE);
    low += 0.2F * (noise(random) - low);
    out[i] = static_cast<std::int16_t>(std::clamp(low * envelope * amplitude * 32767.0F, -32768.0F, 32767.0F));
  }
  return out;
}

void LiveEchoRealTimeFactor1Core(benchmark::State& state) {
  const tavik::testing::PinnedCpus pinned(1);
  const std::size_t total = SECONDS * RATE;
  const std::vector<std::int16_t> far = voice(1, total, 0.3F);
  const std::vector<std::int16_t> near = voice(2, total, 0.1F);
  std::vector<std::int16_t> mic(total);
  for (std::size_t i = 0; i < total; ++i) {
    const float echo = i >= DELAY ? 0.5F * far[i - DELAY] : 0.0F;
    mic[i] = static_cast<std::int16_t>(std::clamp(echo + near[i], -32768.0F, 32767.0F));
  }
  double factor = 0;
  for (auto _ : state) {
    const tavik::testing::TempDir session;
    std::filesystem::create_directories(tavik::session_store::chunk_folder_name(session.path(), 1));
    LiveEchoInputs inputs;
    inputs.speakers = std::make_shared<std::atomic<bool>>(true);
    inputs.voice_processed = std::make_shared<std::atomic<bool>>(false);
    inputs.levels = std::make_shared<LevelHistory>();
    inputs.env_min = std::make_shared<std::atomic<float>>(0.02F);
    inputs.origin = std::make_shared<MicTimeOrigin>();
    inputs.live_aec = std::make_unique<LiveAecWriter>(session.path());
    LiveEcho echo(std::move(inputs));
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at + 320 <= total; at += 320) {
      TapFrame far_frame;
      std::copy_n(far.begin() + static_cast<std::ptrdiff_t>(at), 320, far_frame.samples.begin());
      far_frame.stream_offset = at;
      far_frame.host_ns = 1'000'000'000 + at * 62'500;
      TapFrame mic_frame = far_frame;
      std::copy_n(mic.begin() + static_cast<std::ptrdiff_t>(at), 320, mic_frame.samples.begin());
      mic_frame.written = true;
      mic_frame.chunk_index = 1;
      mic_frame.chunk_offset = at;
      echo.on_far(far_frame);
      echo.on_mic(mic_frame);
      benchmark::DoNotOptimize(echo.pump());
    }
    echo.close_file();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    factor = seconds / static_cast<double>(SECONDS);
    if (!echo.engaged()) state.SkipWithError("the canceller never engaged");
  }
  state.counters["real_time_factor"] = factor;
}
BENCHMARK(LiveEchoRealTimeFactor1Core)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
