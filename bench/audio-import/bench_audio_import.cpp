// Speed of importing an MP3: decoding, mixing to mono and resampling to
// 16 kHz, reported per hour of audio. The source is ten minutes of a
// 44.1 kHz stereo sweep over noise, encoded by ffmpeg (libmp3lame, 128
// kbps) when the benchmark starts.

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tavik/audio_import/audio_import.h"
#include "tavik/testing/shell_quoted.h"

namespace {

constexpr double SOURCE_SECONDS = 600.0;

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const std::filesystem::path& mp3_fixture() {
  static const std::filesystem::path path = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("tavik-bench-import-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto out = dir / "ten_minutes.mp3";
    const std::string source = tavik::testing::shell_quoted(dir / "source.wav");
    const std::string command = "sox -n -r 44100 -c 2 -b 16 " + source +
                                " synth 600 sine 200-4000 whitenoise vol 0.3 >/dev/null 2>&1 && "
                                "ffmpeg -hide_banner -loglevel error -y -i " +
                                source + " -c:a libmp3lame -b:a 128k " + tavik::testing::shell_quoted(out);
    if (std::system(command.c_str()) != 0) return std::filesystem::path();
    std::filesystem::remove(dir / "source.wav");
    return out;
  }();
  return path;
}

// Seconds of one core per hour of MP3 imported.
void BM_ImportMp3PerHour(benchmark::State& state) {
  const auto& path = mp3_fixture();
  if (path.empty()) {
    state.SkipWithError("ffmpeg or sox could not make the MP3");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    auto imported = tavik::audio_import::decode_audio_file(path);
    cpu += thread_cpu_seconds() - start;
    if (!imported) {
      state.SkipWithError(imported.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(imported->samples.data());
  }
  const double per_run = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_s_per_hour"] = per_run * 3600.0 / SOURCE_SECONDS;
  state.counters["x_realtime"] = SOURCE_SECONDS / per_run;
}
BENCHMARK(BM_ImportMp3PerHour)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
