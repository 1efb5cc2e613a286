// Speed of meeting.opus: encoding and decoding two-track (stereo) 16 kHz
// speech-like audio at 24 kbps, reported as one core's seconds per hour of
// meeting. Ten minutes are timed and scaled to the hour.

#include <benchmark/benchmark.h>

#include <time.h>
#include <cmath>
#include <random>

#include "tavik/compress/ogg_opus.h"
#include "tavik/testing/temp_dir.h"
#include "bench_stats.h"

namespace {

using namespace tavik::compress;
using tavik::bench::thread_cpu_seconds;

// Results are scaled by 3600 / 600 = 6 to the hour.
constexpr double SECONDS = 600.0;

// Two different voices' worth of gliding tones over noise, with pauses.
const std::vector<std::int16_t>& two_tracks() {
  // Built on the first call and then shared by both benchmarks; the fixed seed makes the noise
  // repeat from run to run.
  static const std::vector<std::int16_t> samples = [] {
    const auto frames = static_cast<std::size_t>(SECONDS * OPUS_SAMPLE_RATE_HZ);
    std::vector<std::int16_t> out(2 * frames);
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 800.0);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / OPUS_SAMPLE_RATE_HZ;
      // Clipping the negative half of a 2.5 Hz sine leaves bursts of 0.2 s with 0.2 s of silence
      // between them.
      const double syllables = std::max(0.0, std::sin(2 * M_PI * 2.5 * t));
      // The left voice talks for 12 s of each 20 s and then drops to 0.05; the right one gets the
      // rest of 1.05, so it is loud exactly when the left is quiet.
      const double talking_left = std::fmod(t, 20.0) < 12.0 ? 1.0 : 0.05;
      const double talking_right = 1.05 - talking_left;
      // The tone peaks at 8000 and the noise has a deviation of 800 * 0.2 = 160, so the sum stays
      // far from the 16-bit limits.
      out[2 * i] = static_cast<std::int16_t>(
          talking_left * syllables * 8000 * std::sin(2 * M_PI * (140 + 40 * std::sin(t)) * t) + noise(gen) * 0.2);
      out[2 * i + 1] = static_cast<std::int16_t>(talking_right * syllables * 8000 *
                                                     std::sin(2 * M_PI * (220 + 60 * std::sin(0.7 * t)) * t) +
                                                 noise(gen) * 0.2);
    }
    return out;
  }();
  return samples;
}

void BM_EncodeTwoTracksPerHour(benchmark::State& state) {
  tavik::testing::TempDir dir;
  const auto path = dir / "meeting.opus";
  double cpu = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    auto size = encode_ogg_opus(two_tracks(), 2, OPUS_SAMPLE_RATE_HZ, 24, path, path);
    cpu += thread_cpu_seconds() - start;
    if (!size) {
      state.SkipWithError(size.error().to_string().c_str());
      return;
    }
    bytes = *size;
  }
  // `cpu` is the sum over the iterations. A run of 3 s would read as 18 s per hour and 200 times
  // real time.
  const double per_run = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_s_per_hour"] = per_run * 3600.0 / SECONDS;
  state.counters["x_realtime"] = SECONDS / per_run;
  // A ten-minute file of 1.8 MB, which is what 24 kbps comes to, gives 10.8 MB per hour.
  state.counters["mb_per_hour"] = static_cast<double>(bytes) * 3600.0 / SECONDS / 1e6;
}
BENCHMARK(BM_EncodeTwoTracksPerHour)->Unit(benchmark::kSecond)->Iterations(2);

void BM_DecodeTwoTracksPerHour(benchmark::State& state) {
  tavik::testing::TempDir dir;
  const auto path = dir / "meeting.opus";
  // The file is encoded once, ahead of the loop, so its cost stays out of the decoding time.
  if (auto size = encode_ogg_opus(two_tracks(), 2, OPUS_SAMPLE_RATE_HZ, 24, path, path); !size) {
    state.SkipWithError(size.error().to_string().c_str());
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    auto decoded = decode_ogg_opus(path);
    cpu += thread_cpu_seconds() - start;
    if (!decoded) {
      state.SkipWithError(decoded.error().to_string().c_str());
      return;
    }
    // Marks the samples as used, so that the compiler cannot drop work whose result nobody reads.
    benchmark::DoNotOptimize(decoded->samples.data());
  }
  const double per_run = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_s_per_hour"] = per_run * 3600.0 / SECONDS;
  state.counters["x_realtime"] = SECONDS / per_run;
}
BENCHMARK(BM_DecodeTwoTracksPerHour)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
