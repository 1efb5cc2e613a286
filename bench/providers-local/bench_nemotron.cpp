// The streaming recogniser's front end and encoder:
//
// - LogMelFramesOneCore: the log-mel front end on one core (the thread
//   pinned to the first processor it may use) over 10 s of audio pushed in 10 ms
//   blocks, as the live path pushes it; reports frames per second
//   ("items_per_second"; real time is 100 frames per second).
// - EncoderWindowBaseShaped/<threads>: one 560 ms window through the
//   generated encoder of the real model's shape (24 layers of width 1024,
//   int8 weights, random values) with its cache carried from window to
//   window; reports the compute per window and its share of the window's
//   560 ms ("of_window"; below 1 keeps up with real time).
//
// The base-size model (about 600 MB) is generated on the first run beside
// the binary.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>

#include "bench_inputs.h"
#include "nemotron/log_mel.h"
#include "nemotron/nemotron_model.h"
#include "nemotron/nemotron_stream.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/testing/pinned_cpus.h"

namespace {

using namespace tavik::providers_local::nemotron;

// A voiced sound: a 140 Hz fundamental with harmonics and a little noise.
std::vector<float> voice(std::size_t samples) {
  std::vector<float> out(samples);
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < samples; ++i) {
    double x = 0.0;
    for (int h = 1; h <= 12; ++h) {
      x += 0.08 / h * std::sin(2.0 * std::numbers::pi * 140.0 * h * static_cast<double>(i) / 16000.0);
    }
    state = state * 1664525u + 1013904223u;
    x += (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 0.01;
    out[i] = static_cast<float>(x);
  }
  tavik::bench::print_input_digest("voiced sound of " + std::to_string(samples) + " samples", out);
  return out;
}

void LogMelFramesOneCore(benchmark::State& state) {
  const tavik::testing::PinnedCpus pinned(1);
  const std::vector<float> audio = voice(16000 * 10);
  std::uint64_t frames = 0;
  for (auto _ : state) {
    LogMelStream stream = nemotron_log_mel();
    for (std::size_t at = 0; at < audio.size(); at += 160) {
      log_mel_push(stream, std::span<const float>(audio).subspan(at, 160));
      while (auto window = take_mel_window(stream)) benchmark::DoNotOptimize(window->data());
    }
    frames += stream.frames_emitted();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(LogMelFramesOneCore)->Unit(benchmark::kMillisecond);

const std::filesystem::path& base_model() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_BENCH_NEMOTRON_MODEL;
    tavik::providers_local_testing::generate_nemotron_models(target, "base");
    tavik::bench::print_input_digest("nemotron model", target);
    return target;
  }();
  return path;
}

void EncoderWindowBaseShaped(benchmark::State& state) {
  auto model = load_nemotron_model(base_model(), {static_cast<std::size_t>(state.range(0)), false});
  if (!model) {
    state.SkipWithError(model.error().to_string().c_str());
    return;
  }
  // Real windows of the voiced sound, reused in turn.
  LogMelStream features = nemotron_log_mel();
  log_mel_push(features, voice(16000 * 6));
  std::vector<std::vector<float>> windows;
  while (auto window = take_mel_window(features)) windows.push_back(std::move(*window));
  auto cache = new_encoder_cache();
  if (!cache) {
    state.SkipWithError(cache.error().to_string().c_str());
    return;
  }
  std::size_t next = 0;
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto frames = run_nemotron_encoder(*model, windows[next++ % windows.size()], *cache);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!frames) {
      state.SkipWithError(frames.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(frames->values.data());
  }
  const double per_window_ms = total_ms / static_cast<double>(state.iterations());
  state.counters["ms_per_window"] = per_window_ms;
  state.counters["of_window"] = per_window_ms / static_cast<double>(WINDOW_MS);
}
BENCHMARK(EncoderWindowBaseShaped)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
