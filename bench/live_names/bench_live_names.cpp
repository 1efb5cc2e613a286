// Live speaker naming's costs, each beside an anchor measured in the same
// run. The subject and the anchor take turns over several rounds (the
// order swapped every round, so neither always runs on a warm cache); the
// counters give the median wall time of each, the median of the rounds'
// ratios ("x_anchor"), the same for the process's CPU time ("cpu_ms",
// "anchor_cpu_ms", "x_anchor_cpu") and the ratio both must stay within
// ("target"). The session folders are sealed, as the
// recorder writes them.
//
// - TrackOf60Minutes: one worker over a 60-minute system track (tone
//   bursts of two pitches) read from its chunk file, through the capture
//   reader, the diarizer, the slot engine and naming, beside bare diarizer
//   pushes of the same audio in the same blocks (target 1.1).
// - LivePassOf10Minutes: the live diarize pass over a 10-minute track
//   beside bare segmentation of the same audio and bare encoder runs over
//   the samples of every span the pass embedded (target 1.1).
// - TrackOfThreeHours: one worker's peak resident memory over a three-hour
//   track ("worker_peak_mb", the growth of the process's peak over what was
//   resident before it ran), beside bare diarizer pushes of the same audio
//   ("anchor_peak_mb"). A worker keeps every turn and frame flag of the
//   track, so its figure grows with the recording by design.
//
// The generated models (tests/fixtures) are written beside the binary on
// the first run; the audio lives in a temporary sealed profile.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "tavik/live_names/live_diarize_pass.h"
#include "tavik/live_names/live_worker.h"
#include "tavik/providers_local/streaming_diarizer.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/session_files.h"
#include "tavik/voiceprints/embedding_encoder.h"
#include "tavik/voiceprints/segmentation.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;

namespace fs = std::filesystem;
using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 7;

// CPU seconds of the whole process (every thread, the runtime's too).
double process_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

struct Cost {
  double wall_s = 0.0;
  double cpu_s = 0.0;
};

Cost cost_of(const std::function<void()>& run) {
  const auto t0 = Clock::now();
  const double cpu0 = process_cpu_s();
  run();
  return {std::chrono::duration<double>(Clock::now() - t0).count(), process_cpu_s() - cpu0};
}

// Runs subject and anchor `rounds` times each, swapping which goes first
// every round, and reports the medians.
void compare(benchmark::State& state, const std::function<void()>& subject, const std::function<void()>& anchor,
             double target, int rounds = ROUNDS) {
  std::vector<Cost> subjects;
  std::vector<Cost> anchors;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      subjects.push_back(cost_of(subject));
      anchors.push_back(cost_of(anchor));
    } else {
      anchors.push_back(cost_of(anchor));
      subjects.push_back(cost_of(subject));
    }
  }
  // The ratio of each round's pair, taken moments apart, follows the
  // machine's load far less than the ratio of the two medians does; the
  // CPU time, which a busy machine does not stretch, is given beside it.
  const auto medians = [&](double Cost::*of) {
    std::vector<double> s;
    std::vector<double> a;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      s.push_back(subjects[i].*of);
      a.push_back(anchors[i].*of);
      ratios.push_back(subjects[i].*of / anchors[i].*of);
    }
    return std::array<double, 3>{median(s), median(a), median(ratios)};
  };
  const auto wall = medians(&Cost::wall_s);
  const auto cpu = medians(&Cost::cpu_s);
  state.counters["ms"] = wall[0] * 1000.0;
  state.counters["anchor_ms"] = wall[1] * 1000.0;
  state.counters["x_anchor"] = wall[2];
  state.counters["cpu_ms"] = cpu[0] * 1000.0;
  state.counters["anchor_cpu_ms"] = cpu[1] * 1000.0;
  state.counters["x_anchor_cpu"] = cpu[2];
  state.counters["target"] = target;
  state.counters["rounds"] = rounds;
}

// The process's resident memory now and its peak since the last reset, in MB.
double status_mb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
  }
  return 0.0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Growth of the peak resident memory over what was resident before the run.
// Free heap memory goes back to the system first, so the run cannot hide
// its own peak in pages an earlier run left resident.
double peak_growth_mb(const std::function<void()>& run) {
  ::malloc_trim(0);
  reset_peak_rss();
  const double before = status_mb("VmRSS:");
  run();
  return status_mb("VmHWM:") - before;
}

// Tone bursts: 200 Hz and 560 Hz, 2 s each with 0.5 s pauses; `from` is
// the first sample's position in the endless track.
std::vector<float> two_pitch_track(std::size_t samples, std::size_t from = 0) {
  static const auto a = providers_local_testing::tone(200.0, 0.3f, 32000);
  static const auto b = providers_local_testing::tone(560.0, 0.3f, 32000);
  constexpr std::size_t PERIOD = 2 * (32000 + 8000);
  std::vector<float> audio(samples, 0.0f);
  for (std::size_t i = 0; i < samples; ++i) {
    const std::size_t at = (from + i) % PERIOD;
    if (at < 32000) {
      audio[i] = a[at];
    } else if (at >= 40000 && at < 72000) {
      audio[i] = b[at - 40000];
    }
  }
  return audio;
}

std::vector<std::int16_t> pcm_of(std::span<const float> audio) {
  std::vector<std::int16_t> pcm(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) pcm[i] = static_cast<std::int16_t>(audio[i] * 32767.0f);
  return pcm;
}

// A session folder in the sealed profile with one ended chunk whose system
// file holds `seconds` of audio, written a minute at a time from `audio_at`
// (samples from a position).
fs::path write_session(const sealfile::testing::SealedProfile& profile, std::size_t seconds,
                       const std::function<std::vector<float>(std::size_t samples, std::size_t from)>& audio_at) {
  const fs::path root = profile.sessions() / "tavik-bench";
  fs::create_directories(root / "chunks/0000");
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
  auto writer =
      session_store::create_session_audio_file_locked(root / "chunks/0000/system.wav", sealfile::WavSpec{16000, 1, 16});
  if (!writer) std::abort();
  const std::size_t total = seconds * 16000;
  for (std::size_t at = 0; at < total; at += 60 * 16000) {
    const auto pcm = pcm_of(audio_at(std::min<std::size_t>(60 * 16000, total - at), at));
    std::vector<std::uint8_t> bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    if (!writer->write(bytes)) std::abort();
  }
  if (!std::move(*writer).finish()) std::abort();
  return root;
}

const fs::path& diarizer_folder() {
  static const fs::path path = [] {
    providers_local_testing::generate_nemotron_models(TAVIK_BENCH_LIVE_NAMES_MODELS, "tiny");
    bench::print_input_digest("nemotron models (tiny)", TAVIK_BENCH_LIVE_NAMES_MODELS);
    return fs::path(TAVIK_BENCH_LIVE_NAMES_MODELS) / "diarizer" / "good";
  }();
  return path;
}

// One system-track worker, stopped from the start, over the session.
std::size_t run_worker(const fs::path& root) {
  live_names::WorkerConfig config{.session_id = "tavik-bench",
                                  .session_root = root,
                                  .model_dir = diarizer_folder(),
                                  .voices = live_names::make_shared_voices({}),
                                  .track = live_names::LiveTrack::System};
  live_names::WorkerControl control;
  control.stop = true;
  live_names::PlainCapture source(live_names::LiveCaptureReader(root, live_names::CaptureFile::System));
  std::size_t events = 0;
  live_names::run_live_names_worker(config, source, [&](const live_names::LiveSpeakersEvent&) { ++events; }, control);
  return events;
}

// The bare diarizer over `samples` of audio in the reader's blocks.
void run_bare_diarizer(std::size_t samples, const std::function<std::vector<float>(std::size_t, std::size_t)>& audio_at) {
  auto diarizer = providers_local::load_nemotron_diarizer(diarizer_folder(), live_names::DIARIZER_THREADS);
  if (!diarizer) std::abort();
  for (std::size_t at = 0; at < samples; at += live_names::MAX_BLOCK_SAMPLES) {
    const auto block = audio_at(std::min<std::size_t>(live_names::MAX_BLOCK_SAMPLES, samples - at), at);
    if (!providers_local::push_diarizer_audio(*diarizer, block)) std::abort();
  }
  if (!providers_local::flush_diarizer(*diarizer)) std::abort();
}

void TrackOf60Minutes(benchmark::State& state) {
  const std::size_t samples = 60 * 60 * 16000;
  const auto audio = two_pitch_track(samples);
  const auto slice = [&](std::size_t n, std::size_t from) {
    return std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(from),
                              audio.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  sealfile::testing::SealedProfile profile;
  const fs::path root = write_session(profile, 60 * 60, slice);
  std::size_t events = 0;
  for (auto _ : state) {
    compare(
        state, [&] { events = run_worker(root); },
        [&] {
          auto diarizer = providers_local::load_nemotron_diarizer(diarizer_folder(), live_names::DIARIZER_THREADS);
          if (!diarizer) std::abort();
          for (std::size_t at = 0; at < audio.size(); at += live_names::MAX_BLOCK_SAMPLES) {
            const std::size_t n = std::min<std::size_t>(live_names::MAX_BLOCK_SAMPLES, audio.size() - at);
            if (!providers_local::push_diarizer_audio(*diarizer, std::span(audio).subspan(at, n))) std::abort();
          }
          if (!providers_local::flush_diarizer(*diarizer)) std::abort();
        },
        1.1, 3);
  }
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(TrackOf60Minutes)->Unit(benchmark::kMillisecond)->Iterations(1);

void TrackOfThreeHours(benchmark::State& state) {
  const std::size_t seconds = 3 * 60 * 60;
  sealfile::testing::SealedProfile profile;
  const fs::path root = write_session(profile, seconds, [](std::size_t n, std::size_t from) {
    return two_pitch_track(n, from);
  });
  for (auto _ : state) {
    // The anchor first: whatever the first run leaves allocated for good
    // then counts against the anchor, not the worker.
    state.counters["anchor_peak_mb"] = peak_growth_mb([&] {
      run_bare_diarizer(seconds * 16000, [](std::size_t n, std::size_t from) { return two_pitch_track(n, from); });
    });
    std::size_t events = 0;
    state.counters["worker_peak_mb"] = peak_growth_mb([&] { events = run_worker(root); });
    state.counters["events"] = static_cast<double>(events);
    state.counters["hours"] = 3;
  }
}
BENCHMARK(TrackOfThreeHours)->Unit(benchmark::kMillisecond)->Iterations(1);

void LivePassOf10Minutes(benchmark::State& state) {
  static const fs::path models = [] {
    voiceprints_testing::generate_voiceprint_models(TAVIK_BENCH_LIVE_NAMES_VOICEPRINTS, "tiny");
    bench::print_input_digest("voiceprint models (tiny)", TAVIK_BENCH_LIVE_NAMES_VOICEPRINTS);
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
  audio.resize(10 * 60 * 16000);
  const auto pcm = pcm_of(audio);
  sealfile::testing::SealedProfile profile;
  const fs::path root = write_session(profile, 10 * 60, [&](std::size_t n, std::size_t from) {
    return std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(from),
                              audio.begin() + static_cast<std::ptrdiff_t>(from + n));
  });
  auto segmentation = voiceprints::load_segmentation_model();
  auto encoder = voiceprints::load_embedding_model(true);
  if (!segmentation || !encoder) std::abort();
  std::optional<live_names::LivePassResult> result;
  const auto subject = [&] {
    live_names::LivePassFlags flags;
    flags.stop = true;
    result = live_names::run_live_diarize(root, flags, *segmentation, *encoder, [] {});
    if (!result) std::abort();
  };
  subject();  // the spans the anchor embeds
  const auto keys = [&] {
    std::vector<voiceprints::TurnEmbeddingKey> all;
    for (const auto& [key, embedding] : result->embeddings) all.push_back(key);
    return all;
  }();
  const auto anchor = [&] {
    auto stream = voiceprints::new_segmentation_stream(1.0f);
    for (std::size_t at = 0; at < audio.size(); at += live_names::MAX_BLOCK_SAMPLES) {
      const std::size_t n = std::min<std::size_t>(live_names::MAX_BLOCK_SAMPLES, audio.size() - at);
      if (!voiceprints::segmentation_push(stream, *segmentation, std::span(audio).subspan(at, n))) std::abort();
    }
    if (!voiceprints::segmentation_finish(std::move(stream), *segmentation,
                                          static_cast<double>(audio.size()) / 16000.0)) {
      std::abort();
    }
    for (const auto& key : keys) {
      const std::size_t from = std::size_t{key.start_ms} * 16;
      const std::size_t n = std::min<std::size_t>(std::size_t{key.length_ms} * 16, pcm.size() - from);
      if (!voiceprints::encode_embedding(*encoder, std::span(pcm).subspan(from, n))) std::abort();
    }
  };
  for (auto _ : state) compare(state, subject, anchor, 1.1);
  state.counters["spans"] = static_cast<double>(keys.size());
}
BENCHMARK(LivePassOf10Minutes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
