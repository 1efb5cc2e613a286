// The whole post-recording clean-up of a 60-minute two-track session:
// echo cancellation then denoise of its twelve five-minute chunks, one
// task per chunk on 2 and on 8 worker threads, timed by the wall clock.
// The goal is the whole session in under 0.05 of real time on 8 cores.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "bench_fixture.h"
#include "tavik/denoise/chunk_passes.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace {

using namespace tavik;

constexpr std::uint32_t CHUNKS = 12;
constexpr double SESSION_SECONDS = 3600.0;

struct Session {
  testing::TempDir dir;
  std::filesystem::path folder;
  std::vector<recording::ChunkManifest> chunks;
  bool ok = false;
};

// Twelve five-minute chunks in a plain session folder, made once.
bool make_session(Session& s) {
  s.folder = s.dir / "session";
  const auto& f = denoise::bench::fixture();
  if (!f.ok) return false;
  recording::SessionManifest manifest;
  manifest.session_id = "bench";
  manifest.sample_rate = 16000;
  manifest.aec_mode = recording::AecMode::Always;
  if (!session_store::create_session_dir(s.folder, manifest)) return false;
  for (std::uint32_t i = 1; i <= CHUNKS; ++i) {
    recording::ChunkManifest chunk;
    chunk.index = i;
    chunk.ended_at_unix_seconds = 300 * i;
    chunk.mic_wav_relative = session_store::chunk_file_relative(i, session_store::MIC_WAV);
    chunk.system_wav_relative = session_store::chunk_file_relative(i, session_store::SYSTEM_WAV);
    std::filesystem::create_directories(session_store::chunk_folder_name(s.folder, i));
    if (!transcript::write_wav_file(s.folder / chunk.mic_wav_relative, f.chunk_mic, 16000) ||
        !transcript::write_wav_file(s.folder / chunk.system_wav_relative, f.chunk_system, 16000)) {
      return false;
    }
    s.chunks.push_back(chunk);
  }
  return true;
}

const Session& session() {
  static Session made;
  static const bool ok = make_session(made);
  made.ok = ok;
  return made;
}

// Argument: worker threads.
void BM_SixtyMinuteSessionEchoCancelAndDenoise(benchmark::State& state) {
  const Session& s = session();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  const auto runner = denoise::thread_runner(static_cast<unsigned>(state.range(0)));
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto cancelled = denoise::echo_cancel_chunks(s.folder, s.chunks, 16000, runner);
    const auto denoised = denoise::denoise_chunks(s.chunks, s.folder, runner);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!cancelled || cancelled->size() != CHUNKS || denoised.size() != CHUNKS) {
      state.SkipWithError("a chunk failed");
      return;
    }
  }
  const double per_run = wall / static_cast<double>(state.iterations());
  state.counters["wall_s"] = per_run;
  state.counters["fraction_of_real_time"] = per_run / SESSION_SECONDS;
}
BENCHMARK(BM_SixtyMinuteSessionEchoCancelAndDenoise)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
