// The full transcription pass of a finalize on the generated base-size
// Whisper model (the shape and cost of ggml-base.en.bin, random weights):
//
// - FullPass60MinTwoTracks: transcribe_chunks over a 60-minute session of
//   twelve five-minute chunks with speech on both tracks (two hours of
//   audio), with the thread count the pipeline picks on eight processors
//   (four). In the same run, bare whisper_full_with_state calls over the
//   same chunk tracks, model and threads, each track as one call, as the
//   pass makes them, run between the pass's chunks and timed apart from
//   it. Reports the pass as a fraction of real time
//   ("of_real_time": seconds per second of meeting) and its time as a
//   multiple of the bare calls' ("of_bare"; the goal is at most 1.05).
//
// The benchmark runs on eight processors (the first eight the process may
// use); the benchmarks' own model (about 150 MB, bench_inputs.h) is
// generated on the first run, its digest and the audio's printed, the
// session in a temporary profile.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tavik/base/processors.h"
#include "tavik/finalize/engine_choice.h"
#include "tavik/finalize/transcribe_pass.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/wav_io.h"
#include "whisper/whisper_params.h"
#include "whisper/whisper_runtime.h"
#include "bench_inputs.h"
#include "bench_stats.h"
#include "spoken_input.h"

namespace {
using tavik::bench::seconds_since;

using namespace tavik;

// Twelve five-minute chunks: a 60-minute meeting. TAVIK_BENCH_FINALIZE_CHUNKS
// sets another count, for a quicker figure on a busy machine.
std::uint32_t chunk_count() {
  static const std::uint32_t count = [] {
    const char* text = std::getenv("TAVIK_BENCH_FINALIZE_CHUNKS");
    const int asked = text != nullptr ? std::atoi(text) : 0;
    return asked > 0 ? static_cast<std::uint32_t>(asked) : 12u;
  }();
  return count;
}
constexpr std::uint32_t CHUNK_SECONDS = 300;
constexpr std::uint32_t RATE = 16000;
const std::optional<std::string> NO_TEXT;

const char* const SPEECH =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan, "
    "and at the end we will agree on the dates for the product launch. "
    "The budget is mostly unchanged. Travel costs went up a little, because the team visited "
    "two customers in person, but the software licences came in lower than we expected. "
    "On hiring, we would like to bring in two engineers and one designer before the summer. "
    "The interviews start next week, and every team lead should send me their questions by Friday. "
    "For the launch, marketing suggested the second week of June. "
    "Support needs at least two weeks of notice to update the help pages, "
    "and the sales team wants a short demo they can show on calls. "
    "Does anyone see a problem with that date? If not, let us write it down and move on. "
    "Thank you all, the notes will be in the shared folder this afternoon.";

// The session: twelve chunks, each track five minutes of the minute of
// speech over and over (the system track half a minute later).
struct Session {
  testing::TempDir profile;
  std::filesystem::path folder;
  std::vector<std::vector<float>> tracks;  // chunk 1 mic, chunk 1 system, chunk 2 mic ...
};

// Fills the session folder once per process.
void make_session(Session& s) {
  s.folder = s.profile / "sessions" / "bench";
  std::filesystem::create_directories(s.profile / "models");
  std::filesystem::create_symlink(bench::whisper_model(), s.profile / "models" / "ggml-base.en.bin");
  const std::vector<float> minute = bench::spoken_input("speech 60 s", SPEECH, 60'000);
  recording::SessionManifest manifest;
  manifest.session_id = "bench";
  manifest.created_at_unix_seconds = 1700000000;
  manifest.sample_rate = RATE;
  for (std::uint32_t index = 1; index <= chunk_count(); ++index) {
    recording::ChunkManifest chunk;
    chunk.index = index;
    const std::string name = fmt::format("chunks/{:04}", index);
    std::filesystem::create_directories(s.folder / name);
    chunk.mic_wav_relative = name + "/mic.wav";
    chunk.system_wav_relative = name + "/system.wav";
    for (const std::size_t shift : {std::size_t{0}, std::size_t{30} * RATE}) {
      std::vector<float> track(std::size_t{CHUNK_SECONDS} * RATE);
      std::vector<std::int16_t> pcm(track.size());
      for (std::size_t i = 0; i < track.size(); ++i) {
        track[i] = minute[(i + shift) % minute.size()];
        pcm[i] = static_cast<std::int16_t>(track[i] * 32767.0f);
        track[i] = static_cast<float>(pcm[i]) / 32768.0f;  // what the pass reads back
      }
      const auto& relative = shift == 0 ? chunk.mic_wav_relative : chunk.system_wav_relative;
      if (!transcript::write_wav_file(s.folder / relative, pcm, RATE)) throw std::runtime_error("chunk audio");
      s.tracks.push_back(std::move(track));
    }
    chunk.started_at_unix_seconds = manifest.created_at_unix_seconds + (index - 1) * CHUNK_SECONDS;
    chunk.duration_seconds = CHUNK_SECONDS;
    chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + CHUNK_SECONDS;
    chunk.audio_samples = std::uint64_t{CHUNK_SECONDS} * RATE;
    manifest.chunks.push_back(std::move(chunk));
  }
  if (!sealfile::write_session_file(s.folder / "manifest.json", recording::encode_manifest(manifest).value())) {
    throw std::runtime_error("manifest");
  }
}

Session& session() {
  static Session made;
  static const bool ready = (make_session(made), true);
  (void)ready;
  return made;
}

// Bare whisper_full calls over chunk tracks, one call per track on a
// state of its own, with the engine's parameters, timed apart from the
// pass they run beside.
class BareCalls {
 public:
  BareCalls(whisper_context* context, int threads, const std::vector<std::vector<float>>& tracks)
      : m_context(context), m_threads(threads), m_tracks(tracks), m_done(tracks.size() / 2, false) {}

  // Both tracks of the chunk at `position` (0-based), once.
  void chunk(std::size_t position) {
    if (position >= m_done.size() || m_done[position]) return;
    m_done[position] = true;
    const auto start = std::chrono::steady_clock::now();
    for (const std::size_t track : {position * 2, position * 2 + 1}) {
      whisper_state* state = whisper_init_state(m_context);
      const auto& samples = m_tracks[track];
      const int status = whisper_full_with_state(m_context, state,
                                                 providers_local::whisper_full_params_for(m_threads, NO_TEXT, NO_TEXT),
                                                 samples.data(), static_cast<int>(samples.size()));
      m_segments += static_cast<std::size_t>(whisper_full_n_segments_from_state(state));
      whisper_free_state(state);
      if (status != 0) throw std::runtime_error("bare whisper_full failed");
    }
    m_seconds += seconds_since(start);
  }
  void rest() {
    for (std::size_t position = 0; position < m_done.size(); ++position) chunk(position);
  }

  double seconds() const { return m_seconds; }
  std::size_t segments() const { return m_segments; }

 private:
  whisper_context* m_context;
  int m_threads;
  const std::vector<std::vector<float>>& m_tracks;
  std::vector<bool> m_done;
  double m_seconds = 0;
  std::size_t m_segments = 0;
};

void FullPass60MinTwoTracks(benchmark::State& state) {
  const testing::PinnedCpus pinned(8);
  (void)bench::whisper_model();
  Session& s = session();
  finalize::FinalizeContext context;
  context.profile_dir = s.profile.path();
  context.session_dir_of = [&](std::string_view id) { return s.profile / "sessions" / std::string(id); };
  // The thread count the pass picks: half the processors, at most eight.
  const int threads = finalize::whisper_thread_count(base::allowed_processors());

  providers_local::whisper_runtime::ensure_initialized();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = false;
  whisper_context* bare = whisper_init_from_file_with_params_no_state(bench::whisper_model().c_str(), params);
  if (bare == nullptr) {
    state.SkipWithError("the bare whisper.cpp context did not load");
    return;
  }

  double ours_s = 0;
  double bare_s = 0;
  std::size_t segments = 0;
  std::size_t bare_segments = 0;
  for (auto _ : state) {
    std::filesystem::remove(s.folder / "transcript.json");
    BareCalls calls(bare, threads, s.tracks);
    // The bare calls run between the pass's chunks, so both sides meet the
    // same load on a shared machine: chunk 1's after the pass did chunk 1,
    // chunk 2's before it does chunk 2, and so on, taking turns.
    const auto between_chunks = [&](std::size_t done, std::size_t) {
      if (done % 2 == 1) {
        calls.chunk(done - 1);
        calls.chunk(done);
      }
    };
    const auto start = std::chrono::steady_clock::now();
    auto result = finalize::transcribe_chunks(context, {"bench", std::nullopt, false}, between_chunks);
    ours_s = seconds_since(start) - calls.seconds();
    if (!result) {
      state.SkipWithError(result.error().display().c_str());
      break;
    }
    calls.rest();
    segments = *result;
    bare_s = calls.seconds();
    bare_segments = calls.segments();
    state.SetIterationTime(ours_s);
  }
  whisper_free(bare);
  const double meeting_s = static_cast<double>(chunk_count()) * CHUNK_SECONDS;
  state.counters["meeting_min"] = meeting_s / 60;
  state.counters["threads"] = threads;
  state.counters["ours_s"] = ours_s;
  state.counters["bare_s"] = bare_s;
  state.counters["of_real_time"] = ours_s / meeting_s;
  state.counters["bare_of_real_time"] = bare_s / meeting_s;
  state.counters["of_bare"] = bare_s > 0 ? ours_s / bare_s : 0;
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["bare_segments"] = static_cast<double>(bare_segments);
}
BENCHMARK(FullPass60MinTwoTracks)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
