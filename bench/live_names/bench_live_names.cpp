// Live speaker naming's costs, each beside an anchor measured in the same
// run; the counters give both times, their ratio ("x_anchor") and the
// ratio it must stay within ("target"):
//
// - TrackOf60Minutes: one worker over a 60-minute system track (tone
//   bursts of two pitches) read from its chunk file, through the capture
//   reader, the diarizer, the slot engine and naming, beside bare diarizer
//   pushes of the same audio in the same blocks (target 1.1). The peak
//   resident memory of the process after the run is printed ("peak_mb").
// - LivePassOf10Minutes: the live diarize pass over a 10-minute track
//   beside bare segmentation of the same audio and an embedding of every
//   span the pass embedded (target 1.1).
//
// The generated models (tests/fixtures) are written beside the binary on
// the first run; the audio lives in a temporary session folder.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tavik/diarization/voiced_span.h"
#include "tavik/live_names/live_diarize_pass.h"
#include "tavik/live_names/live_worker.h"
#include "tavik/providers_local/streaming_diarizer.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/session_store/session_files.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/voiceprints/segmentation.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace tavik;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void report(benchmark::State& state, double subject_s, double anchor_s, double target) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["ms"] = subject_s * 1000.0 / runs;
  state.counters["anchor_ms"] = anchor_s * 1000.0 / runs;
  state.counters["x_anchor"] = subject_s / anchor_s;
  state.counters["target"] = target;
}

// Tone bursts: 200 Hz and 560 Hz, 2 s each with 0.5 s pauses.
std::vector<float> two_pitch_track(std::size_t seconds) {
  std::vector<float> audio;
  audio.reserve(seconds * 16000);
  const auto a = providers_local_testing::tone(200.0, 0.3f, 32000);
  const auto b = providers_local_testing::tone(560.0, 0.3f, 32000);
  while (audio.size() < seconds * 16000) {
    audio.insert(audio.end(), a.begin(), a.end());
    audio.insert(audio.end(), 8000, 0.0f);
    audio.insert(audio.end(), b.begin(), b.end());
    audio.insert(audio.end(), 8000, 0.0f);
  }
  audio.resize(seconds * 16000);
  return audio;
}

// A plain session folder with one ended chunk whose system file holds the
// audio.
void write_session(const fs::path& root, const std::vector<float>& audio) {
  recording::SessionManifest manifest;
  manifest.session_id = "tavik-bench";
  manifest.sample_rate = 16000;
  recording::ChunkManifest chunk;
  chunk.ended_at_unix_seconds = 1;
  chunk.mic_wav_relative = "chunks/0000/mic.wav";
  chunk.system_wav_relative = "chunks/0000/system.wav";
  manifest.chunks.push_back(chunk);
  auto text = recording::encode_manifest(manifest);
  if (!text || !sealfile::write_session_file(root / "manifest.json", *text)) std::abort();
  fs::create_directories(root / "chunks/0000");
  auto writer =
      session_store::create_session_audio_file_locked(root / "chunks/0000/system.wav", sealfile::WavSpec{16000, 1, 16});
  if (!writer) std::abort();
  std::vector<std::uint8_t> bytes(audio.size() * 2);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const auto v = static_cast<std::int16_t>(audio[i] * 32767.0f);
    std::memcpy(bytes.data() + i * 2, &v, 2);
  }
  if (!writer->write(bytes) || !std::move(*writer).finish()) std::abort();
}

const fs::path& diarizer_folder() {
  static const fs::path path = [] {
    providers_local_testing::generate_nemotron_models(TAVIK_BENCH_LIVE_NAMES_MODELS, "tiny");
    return fs::path(TAVIK_BENCH_LIVE_NAMES_MODELS) / "diarizer" / "good";
  }();
  return path;
}

double peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void TrackOf60Minutes(benchmark::State& state) {
  const std::size_t seconds = 60 * 60;
  const auto audio = two_pitch_track(seconds);
  tavik::testing::TempDir folder;
  write_session(folder.path(), audio);
  double subject = 0.0;
  double anchor = 0.0;
  for (auto _ : state) {
    {
      const auto t0 = Clock::now();
      auto diarizer = providers_local::load_nemotron_diarizer(diarizer_folder(), live_names::DIARIZER_THREADS);
      if (!diarizer) std::abort();
      for (std::size_t at = 0; at < audio.size(); at += live_names::MAX_BLOCK_SAMPLES) {
        const std::size_t n = std::min<std::size_t>(live_names::MAX_BLOCK_SAMPLES, audio.size() - at);
        if (!providers_local::push_diarizer_audio(*diarizer, std::span(audio).subspan(at, n))) std::abort();
      }
      if (!providers_local::flush_diarizer(*diarizer)) std::abort();
      anchor += seconds_since(t0);
    }
    {
      const auto t0 = Clock::now();
      live_names::WorkerConfig config{.session_id = "tavik-bench",
                                      .session_root = folder.path(),
                                      .model_dir = diarizer_folder(),
                                      .voices = live_names::make_shared_voices({}),
                                      .track = live_names::LiveTrack::System};
      live_names::WorkerControl control;
      control.stop = true;
      live_names::PlainCapture source(live_names::LiveCaptureReader(folder.path(), live_names::CaptureFile::System));
      std::size_t events = 0;
      live_names::run_live_names_worker(config, source, [&](const live_names::LiveSpeakersEvent&) { ++events; },
                                        control);
      subject += seconds_since(t0);
      state.counters["events"] = static_cast<double>(events);
    }
  }
  report(state, subject, anchor, 1.1);
  state.counters["peak_mb"] = peak_mb();
}
BENCHMARK(TrackOf60Minutes)->Unit(benchmark::kMillisecond)->Iterations(1);

void LivePassOf10Minutes(benchmark::State& state) {
  static const fs::path models = [] {
    voiceprints_testing::generate_voiceprint_models(TAVIK_BENCH_LIVE_NAMES_VOICEPRINTS, "tiny");
    return fs::path(TAVIK_BENCH_LIVE_NAMES_VOICEPRINTS) / "good";
  }();
  ::setenv("TAVIK_VOICEPRINT_DIR", models.c_str(), 1);
  // The segmentation model's two voices, taking turns every 20 s.
  std::vector<float> audio;
  while (audio.size() < 10 * 60 * 16000) {
    for (const double hz : {voiceprints_testing::TONE_HZ[0], voiceprints_testing::TONE_HZ[1]}) {
      const auto voice = voiceprints_testing::pulsed_voice(hz, 20000);
      audio.insert(audio.end(), voice.begin(), voice.end());
    }
  }
  tavik::testing::TempDir folder;
  write_session(folder.path(), audio);
  auto segmentation = voiceprints::load_segmentation_model();
  auto encoder = voiceprints::load_embedding_model(true);
  if (!segmentation || !encoder) std::abort();
  double subject = 0.0;
  double anchor = 0.0;
  for (auto _ : state) {
    live_names::LivePassFlags flags;
    flags.stop = true;
    auto t0 = Clock::now();
    auto result = live_names::run_live_diarize(folder.path(), flags, *segmentation, *encoder, [] {});
    subject += seconds_since(t0);
    if (!result) std::abort();
    t0 = Clock::now();
    auto stream = voiceprints::new_segmentation_stream(1.0f);
    for (std::size_t at = 0; at < audio.size(); at += live_names::MAX_BLOCK_SAMPLES) {
      const std::size_t n = std::min<std::size_t>(live_names::MAX_BLOCK_SAMPLES, audio.size() - at);
      if (!voiceprints::segmentation_push(stream, *segmentation, std::span(audio).subspan(at, n))) std::abort();
    }
    if (!voiceprints::segmentation_finish(std::move(stream), *segmentation, static_cast<double>(audio.size()) / 16000.0))
      std::abort();
    for (const auto& [key, embedding] : result->embeddings) {
      (void)diarization::embed_span(folder.path() / "chunks/0000/system.wav", key.start_ms, key.length_ms, *encoder);
    }
    anchor += seconds_since(t0);
    state.counters["spans"] = static_cast<double>(result->embeddings.size());
  }
  report(state, subject, anchor, 1.1);
}
BENCHMARK(LivePassOf10Minutes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
