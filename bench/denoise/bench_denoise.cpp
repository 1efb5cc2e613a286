// Post-recording cleaning of the microphone track: seconds of one core per
// five-minute chunk for echo cancellation and for denoise, and the echo
// reduction on the echo fixture (a far voice heard by the microphone 120 ms
// late, halved and low-passed, over room noise) beside them.

#include <benchmark/benchmark.h>

#include <time.h>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tavik/denoise/chunk_echo.h"
#include "tavik/denoise/denoise_signal.h"
#include "tavik/testing/temp_dir.h"

namespace {

using namespace tavik::denoise;

constexpr std::size_t RATE = 16000;
constexpr std::size_t CHUNK_SAMPLES = 300 * RATE;

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::int16_t> read_raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                       (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

double energy_db(const std::vector<std::int16_t>& x, double from_s, double to_s) {
  double sum = 0;
  const auto from = static_cast<std::size_t>(from_s * RATE);
  const auto to = static_cast<std::size_t>(to_s * RATE);
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) + 1e-9);
}

struct Fixture {
  std::vector<std::int16_t> mic;     // 24 s
  std::vector<std::int16_t> system;  // 24 s
  std::vector<std::int16_t> chunk_mic;
  std::vector<std::int16_t> chunk_system;
  bool ok = false;
};

const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture f;
    tavik::testing::TempDir dir;
    const std::string command =
        std::string(TAVIK_ECHO_FIXTURE_SCRIPT) + " '" + dir.path().string() + "' 120 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return f;
    f.mic = read_raw(dir / "mic.raw");
    f.system = read_raw(dir / "system.raw");
    // A five-minute chunk: the 24 s scene over and over.
    for (std::size_t i = 0; i < CHUNK_SAMPLES; ++i) {
      f.chunk_mic.push_back(f.mic[i % f.mic.size()]);
      f.chunk_system.push_back(f.system[i % f.system.size()]);
    }
    f.ok = !f.mic.empty();
    return f;
  }();
  return made;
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
    auto out = denoise_samples(input, RATE);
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
