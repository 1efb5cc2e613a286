// What a meeting costs from end to end, on the generated base-size Whisper
// model (the shape and cost of ggml-base.en.bin, random weights):
//
// - Finalize of a ten-minute meeting (TAVIK_BENCH_MEETING_CHUNKS five-minute
//   chunks, default 2), on 8 and on 2 processors (TAVIK_BENCH_MEETING_CORES,
//   "8,2"), each in a process of its own (the finalize pool and the Whisper
//   thread count are sized once per process from the processors it may
//   use): a sealed session (speech on both tracks, audio and manifest
//   sealed; sealed_meeting.h) in a registered sessions folder, as a stopped
//   recording leaves it, with echo cancellation ("always" in the manifest)
//   and denoise (the machine setting) on. The cascade runs as the app runs
//   it, on a lowered background worker with the page's progress reports,
//   and the bench prints the time of every stage and its share of the
//   whole. Its anchor, in the same
//   process and the same runs (taking turns at going first): bare
//   whisper_full calls over the four tracks finalize transcribes (the
//   echo-cancelled microphone and the system side, read back from the
//   first run's session: on random weights the decoder's work follows the
//   audio it hears), with the engine's decoding parameters and thread
//   count, on a thread lowered like the finalize worker. Goal:
//   finalize <= 1.05 x the bare calls (medians of TAVIK_BENCH_MEETING_RUNS
//   runs, default 3).
// - RecordingPeakRss: the recorder records both tracks of the private
//   PulseAudio test daemon into sealed chunks for TAVIK_BENCH_RECORD_SECONDS
//   (default 30); "peak_rss_mb" is this process's peak resident memory
//   (VmHWM, reset before the recording starts) while it records.
//
// The benchmarks' own model (about 150 MB, bench_inputs.h) is generated on
// the first run, its digest and the audio's printed; each session in a
// temporary profile.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tavik/base/processors.h"
#include "tavik/finalize/engine_choice.h"
#include "tavik/audio_engine/testing/pulse_daemon.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_progress.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/recorder/recorder.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/wav_io.h"
#include "whisper/whisper_params.h"
#include "bench_inputs.h"
#include "bench_stats.h"
#include "spoken_input.h"
#include "meeting_speech.h"
#include "profile_finalize.h"
#include "sealed_meeting.h"
#include "test_daemon_recording.h"

namespace {
using tavik::bench::median;

using namespace tavik;
namespace pulse = tavik::audio_engine::testing;
using Clock = std::chrono::steady_clock;

using bench::MEETING_CHUNK_SECONDS;

// Two five-minute chunks: a ten-minute meeting. TAVIK_BENCH_MEETING_CHUNKS
// sets another count (4 for twenty minutes).
std::uint32_t chunk_count() {
  const char* text = std::getenv("TAVIK_BENCH_MEETING_CHUNKS");
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return asked > 0 ? static_cast<std::uint32_t>(std::min(asked, 24)) : 2u;
}

// The processor counts the finalize runs on, each in a process of its
// own: 8 and 2, or those TAVIK_BENCH_MEETING_CORES lists ("2", "8,2").
std::vector<int> core_counts() {
  const char* text = std::getenv("TAVIK_BENCH_MEETING_CORES");
  std::vector<int> counts;
  for (const char* at = text; at != nullptr && *at != '\0';) {
    char* end = nullptr;
    const long count = std::strtol(at, &end, 10);
    if (end == at) break;
    if (count > 0 && count <= 256) counts.push_back(static_cast<int>(count));
    at = *end == ',' ? end + 1 : end;
  }
  return counts.empty() ? std::vector<int>{8, 2} : counts;
}

using bench::MEETING_SPEECH;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A meeting of `chunks` chunks as a stopped recording leaves it in a
// sealed profile: sealed chunk audio and manifest, nothing finalized yet.
void make_session(const std::filesystem::path& profile, const std::vector<std::vector<std::int16_t>>& tracks) {
  std::filesystem::create_directories(profile / "models");
  std::filesystem::create_symlink(bench::whisper_model(), profile / "models" / "ggml-base.en.bin");
  bench::write_sealed_meeting(profile / "sessions" / "bench", tracks);
}

// Notes when each stage began, as the page's progress sink would see it.
class StageClock final : public finalize::FinalizeProgressSink {
 public:
  void report(const finalize::StageUpdate& update) override {
    if (m_stages.empty() || m_stages.back().first != update.stage) m_stages.emplace_back(update.stage, Clock::now());
  }
  // Each stage's time, up to the next stage or `end`.
  std::vector<std::pair<std::string, double>> durations(Clock::time_point end) const {
    std::vector<std::pair<std::string, double>> out;
    for (std::size_t i = 0; i < m_stages.size(); ++i) {
      const Clock::time_point until = i + 1 < m_stages.size() ? m_stages[i + 1].second : end;
      out.emplace_back(m_stages[i].first, seconds_between(m_stages[i].second, until));
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, Clock::time_point>> m_stages;
};

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

struct FinalizeRun {
  double seconds = 0;
  std::vector<std::pair<std::string, double>> stages;
  int worker_nice = 0;
  // The tracks transcription read, in the manifest's order.
  std::vector<std::vector<std::int16_t>> transcribed;
};

// The tracks finalize transcribed: per chunk the echo-cancelled
// microphone file the manifest names (the raw one when it names none),
// then the system side.
std::vector<std::vector<std::int16_t>> transcribed_tracks(const std::filesystem::path& folder) {
  auto text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!text) throw std::runtime_error("finalized manifest: " + text.error().to_string());
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest) throw std::runtime_error("finalized manifest");
  std::vector<std::vector<std::int16_t>> tracks;
  for (const auto& chunk : manifest->chunks) {
    for (const auto& relative :
         {chunk.mic_aec_wav_relative.value_or(chunk.mic_wav_relative), chunk.system_wav_relative}) {
      auto audio = transcript::read_wav_tolerant(folder / relative);
      if (!audio) throw std::runtime_error("transcribed track: " + audio.error().to_string());
      tracks.push_back(std::move(audio->samples));
    }
  }
  return tracks;
}

FinalizeRun run_finalize(const std::vector<std::vector<std::int16_t>>& tracks) {
  sealfile::testing::SealedProfile profile;
  make_session(profile.path(), tracks);
  const finalize::FinalizeContext context = bench::profile_finalize_context(profile);
  finalize::FinalizeRequest request;
  request.session_id = "bench";
  StageClock stages;
  FinalizeRun run;
  const auto start = Clock::now();
  // As the launcher runs it: on a lowered, marked background worker.
  auto outcome = finalize::run_background_job([&] {
    run.worker_nice = own_nice();
    return finalize::finalize_session(context, request, stages);
  });
  const auto end = Clock::now();
  if (!outcome) throw std::runtime_error("finalize: " + outcome.error().display());
  run.seconds = seconds_between(start, end);
  run.stages = stages.durations(end);
  run.transcribed = transcribed_tracks(profile.sessions() / "bench");
  return run;
}

// The bare whisper_full calls over the four transcribed tracks with the
// engine's decoding parameters and thread count, on a thread lowered like the
// finalize worker. The model is loaded outside the timed part.
double run_anchor(const std::vector<std::vector<std::int16_t>>& tracks, int threads, int& nice) {
  double seconds = 0;
  std::string failure;
  std::thread worker([&] {
    transcript::lower_thread_priority();
    nice = own_nice();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    params.flash_attn = false;
    whisper_context* context = whisper_init_from_file_with_params_no_state(bench::whisper_model().c_str(), params);
    if (context == nullptr) {
      failure = "bare whisper model";
      return;
    }
    std::vector<std::vector<float>> samples;
    for (const auto& pcm : tracks) {
      std::vector<float>& track = samples.emplace_back(pcm.size());
      std::transform(pcm.begin(), pcm.end(), track.begin(),
                     [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
    }
    const std::optional<std::string> none;
    const auto start = Clock::now();
    for (const auto& track : samples) {
      whisper_state* state = whisper_init_state(context);
      const int status =
          whisper_full_with_state(context, state, providers_local::whisper_full_params_for(threads, none, none),
                                  track.data(), static_cast<int>(track.size()));
      whisper_free_state(state);
      if (status != 0) failure = "bare whisper_full failed";
    }
    seconds = seconds_between(start, Clock::now());
    whisper_free(context);
  });
  worker.join();
  if (!failure.empty()) throw std::runtime_error(failure);
  return seconds;
}

int runs_wanted() {
  const char* value = std::getenv("TAVIK_BENCH_MEETING_RUNS");
  const int runs = value != nullptr ? std::atoi(value) : 3;
  return std::clamp(runs, 1, 15);
}

// One core count, in a process of its own.
int finalize_bench(int cores) {
  const testing::PinnedCpus pinned(cores);
  if (!pinned.pinned()) std::printf("cores %d: could not pin the processors; running unpinned\n", cores);
  (void)bench::whisper_model();
  const auto tracks = bench::meeting_tracks(bench::spoken_input("meeting speech 60 s", MEETING_SPEECH, 60'000), chunk_count());
  // What the anchor decodes: the tracks the first finalize transcribed.
  std::vector<std::vector<std::int16_t>> transcribed;
  // The engine's thread count (half the processors the process may use, at
  // most 8), which the finalize pool also takes.
  const int threads = finalize::whisper_thread_count(base::allowed_processors());
  std::vector<double> finalize_s;
  std::vector<double> anchor_s;
  std::vector<double> ratios;
  std::map<std::string, std::vector<double>> stage_s;
  std::vector<std::string> stage_order;
  const int runs = runs_wanted();
  for (int run = 0; run < runs; ++run) {
    int anchor_nice = 0;
    FinalizeRun finalize;
    double anchor = 0;
    if (run % 2 == 0) {
      finalize = run_finalize(tracks);
      if (transcribed.empty()) transcribed = std::move(finalize.transcribed);
      anchor = run_anchor(transcribed, threads, anchor_nice);
    } else {
      anchor = run_anchor(transcribed, threads, anchor_nice);
      finalize = run_finalize(tracks);
    }
    std::string line;
    for (const auto& [stage, seconds] : finalize.stages) {
      line += fmt::format(" {} {:.1f}", stage, seconds);
      if (!stage_s.contains(stage)) stage_order.push_back(stage);
      stage_s[stage].push_back(seconds);
    }
    std::printf(
        "cores %d run %d: finalize %.1f s (worker nice %d; stages:%s); bare whisper_full %.1f s (nice %d, %d "
        "threads)\n",
        cores, run + 1, finalize.seconds, finalize.worker_nice, line.c_str(), anchor, anchor_nice, threads);
    std::fflush(stdout);
    finalize_s.push_back(finalize.seconds);
    anchor_s.push_back(anchor);
    ratios.push_back(finalize.seconds / anchor);
  }
  std::string stages;
  for (const std::string& stage : stage_order) {
    stages += fmt::format(" {} {:.1f} ({:.0f} %)", stage, median(stage_s[stage]),
                          100 * median(stage_s[stage]) / median(finalize_s));
  }
  const std::uint32_t meeting_s = chunk_count() * MEETING_CHUNK_SECONDS;
  std::printf(
      "FinalizeMeeting%uMin cores %d: finalize %.1f s, bare whisper_full %.1f s, of_bare %.2f (goal <= 1.05), "
      "of_real_time %.3f; median stage s (share of the finalize):%s (median of %d runs)\n",
      meeting_s / 60, cores, median(finalize_s), median(anchor_s), median(ratios), median(finalize_s) / meeting_s,
      stages.c_str(), runs);
  std::fflush(stdout);
  return 0;
}

// Runs the finalize benchmark for each core count in a child process.
int finalize_benches() {
  int status = 0;
  for (const int cores : core_counts()) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
      int code = 1;
      try {
        code = finalize_bench(cores);
      } catch (const std::exception& error) {
        std::printf("cores %d: %s\n", cores, error.what());
      }
      std::fflush(stdout);
      ::_exit(code);
    }
    int child_status = 0;
    ::waitpid(child, &child_status, 0);
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) status = 1;
  }
  return status;
}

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
    const auto feeds = bench::play_into_test_daemon(MEETING_SPEECH, bench::MEETING_REPLY);
    recorder::RecorderConfig config = bench::test_daemon_recorder_config(profile.sessions() / "bench-recording");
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

int main(int argc, char** argv) {
  std::printf(
      "set by the benchmark, not by the application: processors pinned per core count; denoise on in the "
      "machine settings and echo cancellation \"always\" in the manifest (user choices the app honours); "
      "a test key store instead of an unlocked vault\n");
  // Before anything starts a thread: each core count forks a process.
  const int finalize_status = finalize_benches();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return finalize_status;
}
