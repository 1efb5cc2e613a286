// Post-recording cleaning of the microphone track: seconds of one core per
// five-minute chunk for echo cancellation and for denoise, and the echo
// reduction on the echo fixture (a far voice heard by the microphone 120 ms
// late, halved and low-passed, over room noise) beside them.

#include <benchmark/benchmark.h>

#include <time.h>

#include "bench_fixture.h"
#include "tavik/denoise/chunk_echo.h"
#include "tavik/denoise/denoise_signal.h"

namespace {

using namespace tavik::denoise;

using bench::energy_db;
using bench::Fixture;
using bench::fixture;

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_EchoCancelFiveMinuteChunk(benchmark::State& state) {
  const Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("the echo fixture could not be made (espeak-ng, sox)");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    auto out = cancel_track_echo(f.chunk_mic, f.chunk_system);
    cpu += thread_cpu_seconds() - start;
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->samples.data());
  }
  state.counters["cpu_s_per_chunk"] = cpu / static_cast<double>(state.iterations());
  // The echo reduction on the fixture itself: far-only stretches, the
  // first second left to the canceller to find the echo path.
  auto scene = cancel_track_echo(f.mic, f.system);
  if (scene) {
    state.counters["echo_reduction_db_1_10s"] = energy_db(f.mic, 1, 10) - energy_db(scene->samples, 1, 10);
    state.counters["echo_reduction_db_14_20s"] = energy_db(f.mic, 14, 20) - energy_db(scene->samples, 14, 20);
    state.counters["near_level_change_db"] = energy_db(scene->samples, 10.5, 14) - energy_db(f.mic, 10.5, 14);
  }
}
BENCHMARK(BM_EchoCancelFiveMinuteChunk)->Unit(benchmark::kSecond)->Iterations(2);

void BM_DenoiseFiveMinuteChunk(benchmark::State& state) {
  const Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("the echo fixture could not be made (espeak-ng, sox)");
    return;
  }
  std::vector<float> input(f.chunk_mic.size());
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = i16_to_float(f.chunk_mic[i]);
  double cpu = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    auto out = denoise_samples(input, bench::RATE);
    cpu += thread_cpu_seconds() - start;
    if (!out) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["cpu_s_per_chunk"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DenoiseFiveMinuteChunk)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
