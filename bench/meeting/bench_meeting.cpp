// What a meeting costs from end to end, on the generated base-size Whisper
// model (the shape and cost of ggml-base.en.bin, random weights):
//
// - FinalizeMeeting10Min/cores:8 and /cores:2: the whole finalize cascade,
//   as the launch-time recovery runs it (manifest close, echo cancellation
//   and denoise of every chunk, the full transcription pass, dedup,
//   diarization's unavailable road, meeting.opus, the finalized stamp),
//   over a ten-minute session of two five-minute chunks with speech on
//   both tracks, on the first 8 and the first 2 processors the process may
//   use. Reports "of_real_time": seconds of finalize per second of meeting.
// - RecordingPeakRss: the recorder records both tracks of the private
//   PulseAudio test daemon into sealed chunks for TAVIK_BENCH_RECORD_SECONDS
//   (default 30); "peak_rss_mb" is this process's peak resident memory
//   (VmHWM, reset before the recording starts) while it records.
//
// The model (about 150 MB) is generated on the first run beside the
// binary, each session in a temporary profile.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_daemon.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/recorder/recorder.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

// The cascade's figures are measured where the finalize cascade is part of
// the build.
#if __has_include("tavik/finalize/finalize_cascade.h")
#include "tavik/finalize/finalize_cascade.h"
#define TAVIK_BENCH_HAS_CASCADE 1
#else
#define TAVIK_BENCH_HAS_CASCADE 0
#endif
namespace {

using namespace tavik;
namespace pulse = tavik::audio_engine::testing;

constexpr std::uint32_t CHUNKS = 2;
constexpr std::uint32_t CHUNK_SECONDS = 300;
constexpr std::uint32_t RATE = 16000;

const char* const SPEECH =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan, "
    "and at the end we will agree on the dates for the product launch. "
    "The budget is mostly unchanged. Travel costs went up a little, because the team visited "
    "two customers in person, but the software licences came in lower than we expected. "
    "On hiring, we would like to bring in two engineers and one designer before the summer. "
    "Does anyone see a problem with that date? If not, let us write it down and move on.";

#if TAVIK_BENCH_HAS_CASCADE
// A ten-minute session as a stopped recording leaves it: chunk audio and
// the manifest, nothing finalized yet.
void make_session(const std::filesystem::path& profile, const std::vector<float>& minute) {
  const std::filesystem::path folder = profile / "sessions" / "bench";
  std::filesystem::create_directories(profile / "models");
  std::filesystem::create_symlink(TAVIK_BENCH_WHISPER_MODEL, profile / "models" / "ggml-base.en.bin");
  recording::SessionManifest manifest;
  manifest.session_id = "bench";
  manifest.created_at_unix_seconds = 1700000000;
  manifest.sample_rate = RATE;
  for (std::uint32_t index = 1; index <= CHUNKS; ++index) {
    recording::ChunkManifest chunk;
    chunk.index = index;
    const std::string name = fmt::format("chunks/{:04}", index);
    std::filesystem::create_directories(folder / name);
    chunk.mic_wav_relative = name + "/mic.wav";
    chunk.system_wav_relative = name + "/system.wav";
    // The system side speaks the same minute half a minute later, so the
    // two sides overlap and take turns.
    for (const std::size_t shift : {std::size_t{0}, std::size_t{30} * RATE}) {
      std::vector<std::int16_t> pcm(std::size_t{CHUNK_SECONDS} * RATE);
      for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>(minute[(i + shift) % minute.size()] * 32767.0f);
      }
      const auto& relative = shift == 0 ? chunk.mic_wav_relative : chunk.system_wav_relative;
      if (!transcript::write_wav_file(folder / relative, pcm, RATE)) throw std::runtime_error("chunk audio");
    }
    chunk.started_at_unix_seconds = manifest.created_at_unix_seconds + (index - 1) * CHUNK_SECONDS;
    chunk.duration_seconds = CHUNK_SECONDS;
    chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + CHUNK_SECONDS;
    chunk.audio_samples = std::uint64_t{CHUNK_SECONDS} * RATE;
    manifest.chunks.push_back(std::move(chunk));
  }
  if (!sealfile::write_session_file(folder / "manifest.json", recording::encode_manifest(manifest).value())) {
    throw std::runtime_error("manifest");
  }
}

void FinalizeMeeting10Min(benchmark::State& state) {
  const testing::PinnedCpus pinned(static_cast<int>(state.range(0)));
  if (!std::filesystem::exists(TAVIK_BENCH_WHISPER_MODEL)) {
    providers_local_testing::generate_whisper_model(TAVIK_BENCH_WHISPER_MODEL, "base");
  }
  static const std::vector<float> minute = providers_local_testing::spoken(SPEECH, 60'000);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir profile;
    make_session(profile.path(), minute);
    finalize::FinalizeContext context;
    context.profile_dir = profile.path();
    context.session_dir_of = [&](std::string_view id) { return profile.path() / "sessions" / std::string(id); };
    finalize::FinalizeRequest request;
    request.session_id = "bench";
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = finalize::finalize_session_for_recovery(context, request);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) {
      state.SkipWithError(outcome.error().display().c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["cores"] = static_cast<double>(state.range(0));
  state.counters["meeting_min"] = CHUNKS * CHUNK_SECONDS / 60.0;
  state.counters["finalize_s"] = seconds;
  state.counters["of_real_time"] = seconds / (CHUNKS * CHUNK_SECONDS);
}
BENCHMARK(FinalizeMeeting10Min)
    ->ArgName("cores")
    ->Arg(8)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
#endif

// The process's peak resident memory in MB since the last reset.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Starts the peak over from the memory resident now.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

int record_seconds() {
  const char* value = std::getenv("TAVIK_BENCH_RECORD_SECONDS");
  const int seconds = value != nullptr ? std::atoi(value) : 30;
  return seconds >= 10 ? seconds : 10;
}

void RecordingPeakRss(benchmark::State& state) {
  if (const std::string failure = pulse::start_pulse_daemon(); !failure.empty()) {
    state.SkipWithError(("PulseAudio test daemon: " + failure).c_str());
    return;
  }
  const int seconds = record_seconds();
  double peak = 0;
  double before = 0;
  for (auto _ : state) {
    sealfile::testing::SealedProfile profile;
    auto speech = pulse::feed_microphone(pulse::make_speech(SPEECH));
    auto other = pulse::feed_system(pulse::make_speech("We will send the figures on Friday and join the next call."));
    audio_engine::CaptureSource mic;
    if (auto sources = audio_engine::list_capture_sources()) {
      for (const auto& s : *sources) {
        if (s.node_name == pulse::VIRTUAL_MIC) mic = s;
      }
    }
    recorder::RecorderConfig config;
    config.session_dir = profile.sessions() / "bench-recording";
    config.session_id = "bench-recording";
    config.mic_node_name = config.mic_key = mic.node_name;
    config.mic_description = mic.description;
    config.mic_source_id = mic.id;
    config.system_source_id = audio_engine::default_loopback_source().id;
    reset_peak_rss();
    before = peak_rss_mb();
    const auto started = std::chrono::steady_clock::now();
    auto recorder = recorder::start_recorder(std::move(config));
    if (!recorder) {
      state.SkipWithError(recorder.error().to_string().c_str());
      break;
    }
    for (int s = 0; s < seconds; ++s) {
      std::this_thread::sleep_until(started + std::chrono::seconds(s + 1));
      (void)recorder::rotate_chunk_if_due(**recorder);
    }
    peak = peak_rss_mb();
    (void)recorder::stop_recorder(std::move(*recorder), true);
  }
  pulse::stop_pulse_daemon();
  state.counters["record_s"] = seconds;
  state.counters["rss_mb_at_start"] = before;
  state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(RecordingPeakRss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
