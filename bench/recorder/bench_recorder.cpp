// What a recording costs the machine: the recorder records both tracks of
// the private PulseAudio test daemon (speech on the microphone, a tone on
// the system output) into sealed five-minute chunks, with the heartbeat and
// telemetry running and no live pipeline, and the benchmark reports
//
//   cpu_s_per_hour   processor seconds this process spends per hour of
//                    recording (all its threads; one busy core is 3600)
//   core_pct         the same as a share of one core
//   rss_mb           resident memory at the end of the run
//   rss_mb_10min     resident memory after 10 minutes of recording,
//                    extrapolated from the run (its end plus the growth
//                    rate seen after its first quarter) unless the run
//                    lasts 10 minutes
//
// The run lasts TAVIK_BENCH_RECORD_SECONDS (default 60); set it to 600 for
// a measured ten-minute figure. The daemon and the players feeding it are
// other processes and are not counted.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_daemon.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/recorder/recorder.h"
#include "tavik/sealfile/testing/sealed_profile.h"

namespace {

using namespace std::chrono_literals;
using namespace tavik;
using namespace tavik::audio_engine;
namespace pulse = tavik::audio_engine::testing;

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int record_seconds() {
  const char* value = std::getenv("TAVIK_BENCH_RECORD_SECONDS");
  const int seconds = value != nullptr ? std::atoi(value) : 60;
  return seconds >= 10 ? seconds : 10;
}

void BM_RecordBothTracksSealed(benchmark::State& state) {
  if (const std::string failure = pulse::start_pulse_daemon(); !failure.empty()) {
    state.SkipWithError(("PulseAudio test daemon: " + failure).c_str());
    return;
  }
  const int seconds = record_seconds();
  for (auto _ : state) {
    sealfile::testing::SealedProfile profile;
    auto speech = pulse::feed_microphone(
        pulse::make_speech("The recorder keeps writing both tracks while the meeting goes on and on."));
    auto tone = pulse::feed_system(pulse::make_tone(440, 30));
    auto sources = list_capture_sources();
    if (!sources) {
      state.SkipWithError(sources.error().to_string().c_str());
      break;
    }
    CaptureSource mic;
    for (const auto& s : *sources) {
      if (s.node_name == pulse::VIRTUAL_MIC) mic = s;
    }
    recorder::RecorderConfig config;
    config.session_dir = profile.sessions() / "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    config.session_id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    config.mic_node_name = config.mic_key = mic.node_name;
    config.mic_description = mic.description;
    config.mic_source_id = mic.id;
    config.system_source_id = default_loopback_source().id;
    config.inhibit_sleep = [](std::string_view reason) { return system_sleep::SleepInhibitGuard(std::string(reason)); };

    const double rss_before = rss_mb();
    const double cpu_before = process_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    auto recorder = recorder::start_recorder(std::move(config));
    if (!recorder) {
      state.SkipWithError(recorder.error().to_string().c_str());
      break;
    }
    double rss_settled = 0;
    const int settled_at = seconds / 4;
    for (int s = 0; s < seconds; ++s) {
      std::this_thread::sleep_until(started + std::chrono::seconds(s + 1));
      (void)recorder::rotate_chunk_if_due(**recorder);
      if (s + 1 == settled_at) rss_settled = rss_mb();
    }
    const double rss_end = rss_mb();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = process_cpu_seconds() - cpu_before;
    (void)recorder::stop_recorder(std::move(*recorder), true);

    state.counters["record_s"] = elapsed;
    state.counters["cpu_s_per_hour"] = cpu / elapsed * 3600.0;
    state.counters["core_pct"] = cpu / elapsed * 100.0;
    state.counters["rss_mb_before"] = rss_before;
    state.counters["rss_mb"] = rss_end;
    const double growth_per_s = (rss_end - rss_settled) / std::max(1.0, elapsed - settled_at);
    state.counters["rss_mb_10min"] =
        seconds >= 600 ? rss_end : rss_end + std::max(0.0, growth_per_s) * (600.0 - elapsed);
  }
  pulse::stop_pulse_daemon();
}

BENCHMARK(BM_RecordBothTracksSealed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
