// Chunk transcription's own cost beside the engine it drives, with the
// ONNX batch engine (the streaming recogniser as a batch engine, which
// takes several tracks at once):
//
// - OrchestratorVsDirect60MinTwoTracks: transcribe_session over a 60-minute
//   session of twelve five-minute chunks with sound on both tracks (two
//   hours of audio), and in the same run the same engine's transcribe calls
//   made directly on the same tracks (samples already in memory) from as
//   many threads as the engine takes. Reports both times and the
//   orchestrator's as a multiple of the direct calls' ("of_direct"; the
//   goal is at most 1.05), and prints that ratio.
//
// The model is the generated one shaped like the real recogniser ("base",
// about 600 MB, random weights: it costs what the real model costs),
// written on the first run beside the binary. TAVIK_BENCH_ORCHESTRATOR_CHUNKS
// sets another chunk count, and TAVIK_BENCH_ORCHESTRATOR_MODEL=tiny the
// tests' toy model, for a quicker figure on a busy machine.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_inputs.h"
#include "tavik/finalize/chunk_transcription.h"
#include "tavik/providers_local/nemotron_batch_engine.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"
#include "bench_stats.h"

namespace {
using tavik::bench::seconds_since;

using namespace tavik;

constexpr std::uint32_t CHUNK_SECONDS = 300;
constexpr std::uint32_t RATE = 16000;

std::uint32_t chunk_count() {
  const char* text = std::getenv("TAVIK_BENCH_ORCHESTRATOR_CHUNKS");
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return asked > 0 ? static_cast<std::uint32_t>(asked) : 12u;
}

bool toy_model() {
  const char* text = std::getenv("TAVIK_BENCH_ORCHESTRATOR_MODEL");
  return text != nullptr && std::string_view(text) == "tiny";
}

std::filesystem::path model_folder() {
  const std::filesystem::path root = TAVIK_BENCH_ORCHESTRATOR_MODELS;
  if (toy_model()) {
    providers_local_testing::generate_nemotron_models(root / "tiny", "tiny");
    bench::print_input_digest("nemotron models (tiny)", root / "tiny");
    return root / "tiny" / "nemotron" / "good";
  }
  providers_local_testing::generate_nemotron_models(root / "base", "base");
  bench::print_input_digest("nemotron model", root / "base");
  return root / "base";
}

// A voiced sound with pauses: a 140 Hz fundamental with harmonics, two
// seconds on and one off, shifted per track so no two tracks are alike.
std::vector<std::int16_t> track_audio(std::size_t shift) {
  std::vector<std::int16_t> pcm(std::size_t{CHUNK_SECONDS} * RATE);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const std::size_t t = i + shift;
    if ((t / RATE) % 3 == 2) continue;
    double x = 0.0;
    for (int h = 1; h <= 8; ++h) {
      x += 0.1 / h * std::sin(2.0 * std::numbers::pi * 140.0 * h * static_cast<double>(t) / RATE);
    }
    pcm[i] = static_cast<std::int16_t>(x * 32767.0);
  }
  return pcm;
}

struct Session {
  testing::TempDir profile;
  std::filesystem::path folder;
  std::string manifest_text;
  std::vector<std::vector<float>> tracks;  // chunk 1 mic, chunk 1 system, chunk 2 mic ...
};

void make_session(Session& s) {
  s.folder = s.profile / "sessions" / "bench";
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
    for (const auto& relative : {chunk.mic_wav_relative, chunk.system_wav_relative}) {
      const std::vector<std::int16_t> pcm = track_audio(s.tracks.size() * 7919);
      if (!transcript::write_wav_file(s.folder / relative, pcm, RATE)) throw std::runtime_error("chunk audio");
      std::vector<float> samples(pcm.size());
      for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
      s.tracks.push_back(std::move(samples));
    }
    chunk.started_at_unix_seconds = manifest.created_at_unix_seconds + (index - 1) * CHUNK_SECONDS;
    chunk.duration_seconds = CHUNK_SECONDS;
    chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + CHUNK_SECONDS;
    chunk.audio_samples = std::uint64_t{CHUNK_SECONDS} * RATE;
    manifest.chunks.push_back(std::move(chunk));
  }
  s.manifest_text = recording::encode_manifest(manifest).value();
  if (!sealfile::write_session_file(s.folder / "manifest.json", s.manifest_text)) throw std::runtime_error("manifest");
}

// Every track through the engine from `threads` threads taking the next
// track in turn, as the orchestrator's workers do; the segment count.
std::size_t direct_calls(const providers_local::TranscriptionEngine& engine, const std::vector<std::vector<float>>& tracks,
                         std::size_t threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> segments{0};
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < tracks.size();) {
          auto result = engine.transcribe(tracks[i], std::nullopt);
          if (!result) {
            failed = true;
            return;
          }
          segments += result->size();
        }
      });
    }
  }
  if (failed) throw std::runtime_error("a direct engine call failed");
  return segments;
}

void OrchestratorVsDirect60MinTwoTracks(benchmark::State& state) {
  const testing::PinnedCpus pinned(8);
  Session s;
  make_session(s);
  const auto engine = std::make_shared<const providers_local::NemotronBatchEngine>(
      model_folder(), "bench", providers_local::nemotron_batch_sizing_for_this_machine());
  const std::size_t threads = std::max<std::size_t>(engine->parallelism(), 1);
  // Every slot loads its model before anything is timed.
  direct_calls(*engine, std::vector<std::vector<float>>(threads, std::vector<float>(RATE)), threads);

  double ours_s = 0;
  double direct_s = 0;
  std::size_t segments = 0;
  std::size_t direct_segments = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto document = finalize::transcribe_session(engine, s.folder, s.manifest_text, std::nullopt, false, {});
    ours_s = seconds_since(start);
    if (!document) {
      state.SkipWithError(document.error().to_string().c_str());
      break;
    }
    for (const auto& chunk : document->chunks) {
      for (const auto& track : chunk.tracks) segments += track.segments.size();
    }
    const auto direct_start = std::chrono::steady_clock::now();
    direct_segments = direct_calls(*engine, s.tracks, threads);
    direct_s = seconds_since(direct_start);
    state.SetIterationTime(ours_s);
  }
  const double meeting_s = static_cast<double>(chunk_count()) * CHUNK_SECONDS;
  const double ratio = direct_s > 0 ? ours_s / direct_s : 0;
  state.counters["meeting_min"] = meeting_s / 60;
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["ours_s"] = ours_s;
  state.counters["direct_s"] = direct_s;
  state.counters["of_direct"] = ratio;
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["direct_segments"] = static_cast<double>(direct_segments);
  fmt::print("orchestrator {:.2f} s, direct engine calls {:.2f} s on {} thread(s): ratio {:.3f} (goal <= 1.05)\n",
             ours_s, direct_s, threads, ratio);
}
BENCHMARK(OrchestratorVsDirect60MinTwoTracks)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
