// The voiceprint engine's costs, each beside an anchor measured in the same
// run; the counters give both times and their ratio ("x_anchor") with the
// ratio the engine must stay within ("target"):
//
// - FeaturesOf60s: filter-bank features of 60 s of audio beside bare FFTW
//   transforms of the same frames (target 2), on one core.
// - KmeansOf400/<k>: k-means of 400 embeddings of 256 values beside a bare
//   Eigen k-means with the same k, restarts, draws and pass limit (target
//   4), on one core.
// - EstimateOf400: the speaker-count estimate over the same embeddings
//   beside the Eigen k-means and centroid spread for the same counts
//   (target 4), on one core.
// - EncodeOf8sBaseShaped: encode_embedding of 8 s through a generated
//   encoder of the real model's shape and cost (a ResNet34 with random
//   weights) beside the bare ONNX Runtime run on the same features
//   (target 1.1), with the engine's thread settings.
//
// The base-size encoder is generated on the first run beside the binary.

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <numbers>
#include <random>
#include <time.h>

#include "bench_inputs.h"
#include "eigen_kmeans.h"
#include "tavik/audio_engine/fftw_planner.h"
#include "tavik/providers_local/ort/model_session.h"
#include "tavik/providers_local/ort/ort_env.h"
#include "tavik/providers_local/ort/session_options.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/embedding_encoder.h"
#include "tavik/voiceprints/fbank.h"
#include "tavik/voiceprints/speaker_count.h"
#include "tavik/voiceprints/voiceprint_models.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace {

using namespace tavik::voiceprints;
namespace ort = tavik::providers_local::ort;
using Clock = std::chrono::steady_clock;

// The single-threaded measurements take the thread's CPU time, so that
// other work on a busy machine does not land on one side of a ratio; the
// model run, which uses several threads, takes wall time.
double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <typename Work>
double cpu_seconds_of(Work&& work) {
  const double started = thread_cpu_seconds();
  work();
  return thread_cpu_seconds() - started;
}

template <typename Work>
double seconds_of(Work&& work) {
  const auto started = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

void report(benchmark::State& state, double subject_s, double anchor_s, double target) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["ms"] = subject_s * 1000.0 / runs;
  state.counters["anchor_ms"] = anchor_s * 1000.0 / runs;
  state.counters["x_anchor"] = subject_s / anchor_s;
  state.counters["target"] = target;
}

// A voiced sound on the 16-bit scale: a 140 Hz fundamental with harmonics,
// syllables of 200 ms and a little noise.
std::vector<float> voice(std::size_t samples) {
  std::vector<float> out(samples);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 30.0f);
  for (std::size_t i = 0; i < samples; ++i) {
    double x = 0.0;
    for (int h = 1; h <= 12; ++h) {
      x += 2500.0 / h * std::sin(2.0 * std::numbers::pi * 140.0 * h * static_cast<double>(i) / 16000.0);
    }
    const double syllable = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 5.0 * static_cast<double>(i) / 16000.0);
    out[i] = static_cast<float>(x * syllable) + noise(random);
  }
  return out;
}

void FeaturesOf60s(benchmark::State& state) {
  const tavik::testing::PinnedCpus pinned(1);
  const std::vector<float> audio = voice(16000 * 60);
  const std::size_t frames = (audio.size() - 400) / 160 + 1;
  float* in = fftwf_alloc_real(512);
  fftwf_complex* out = fftwf_alloc_complex(257);
  fftwf_plan plan = nullptr;
  {
    std::lock_guard lock(tavik::audio_engine::fftw_planner_mutex());
    plan = fftwf_plan_dft_r2c_1d(512, in, out, FFTW_ESTIMATE);
  }
  double subject_s = 0.0;
  double anchor_s = 0.0;
  for (auto _ : state) {
    subject_s += cpu_seconds_of([&] { benchmark::DoNotOptimize(compute_fbank(audio).values.data()); });
    anchor_s += cpu_seconds_of([&] {
      for (std::size_t f = 0; f < frames; ++f) {
        std::memcpy(in, audio.data() + f * 160, 400 * sizeof(float));
        std::memset(in + 400, 0, 112 * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out[3][0]);
      }
    });
  }
  {
    std::lock_guard lock(tavik::audio_engine::fftw_planner_mutex());
    fftwf_destroy_plan(plan);
  }
  fftwf_free(in);
  fftwf_free(out);
  report(state, subject_s, anchor_s, 2.0);
}
BENCHMARK(FeaturesOf60s)->Unit(benchmark::kMillisecond)->Iterations(20);

// 400 turn embeddings of six voices, unit length, 256 values each.
const std::vector<Embedding>& turn_embeddings() {
  static const std::vector<Embedding> embeddings = [] {
    std::mt19937 random(54);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<Embedding> voices(6, Embedding(256));
    for (Embedding& v : voices) {
      for (float& x : v) x = normal(random);
      v = unit_normalize(std::move(v));
    }
    std::vector<Embedding> out;
    for (std::size_t i = 0; i < 400; ++i) {
      Embedding e = voices[(i * 7 + i / 9) % voices.size()];
      for (float& x : e) x += 0.04f * normal(random);
      out.push_back(unit_normalize(std::move(e)));
    }
    return out;
  }();
  return embeddings;
}

std::vector<float> flattened(const std::vector<Embedding>& embeddings) {
  std::vector<float> values;
  for (const Embedding& e : embeddings) values.insert(values.end(), e.begin(), e.end());
  return values;
}

void KmeansOf400(benchmark::State& state) {
  const tavik::testing::PinnedCpus pinned(1);
  const auto k = static_cast<std::size_t>(state.range(0));
  const std::vector<Embedding>& embeddings = turn_embeddings();
  const std::vector<float> values = flattened(embeddings);
  double subject_s = 0.0;
  double anchor_s = 0.0;
  for (auto _ : state) {
    subject_s += cpu_seconds_of([&] { benchmark::DoNotOptimize(kmeans_cluster_embeddings(embeddings, k).data()); });
    anchor_s += cpu_seconds_of([&] {
      benchmark::DoNotOptimize(tavik::bench::eigen_kmeans(values, embeddings.size(), 256, k).labels.data());
    });
  }
  report(state, subject_s, anchor_s, 4.0);
}
BENCHMARK(KmeansOf400)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(5);

void EstimateOf400(benchmark::State& state) {
  const tavik::testing::PinnedCpus pinned(1);
  const std::vector<Embedding>& embeddings = turn_embeddings();
  const std::vector<float> values = flattened(embeddings);
  const std::size_t n = embeddings.size();
  double subject_s = 0.0;
  double anchor_s = 0.0;
  std::size_t count = 0;
  for (auto _ : state) {
    subject_s += cpu_seconds_of([&] { count = estimate_speaker_count(embeddings); });
    anchor_s += cpu_seconds_of([&] {
      for (std::size_t k = 3; k <= std::min<std::size_t>(n / 3, 16); ++k) {
        const auto run = tavik::bench::eigen_kmeans(values, n, 256, k);
        const auto spread = tavik::bench::eigen_spread(values, n, 256, run.labels, k);
        if (spread.closest >= 0.55f || spread.smallest <= 2) break;
      }
    });
  }
  state.counters["speakers"] = static_cast<double>(count);
  report(state, subject_s, anchor_s, 4.0);
}
BENCHMARK(EstimateOf400)->Unit(benchmark::kMillisecond)->Iterations(5);

const std::filesystem::path& base_models() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_BENCH_VOICEPRINT_MODELS;
    tavik::voiceprints_testing::generate_voiceprint_models(target, "base");
    tavik::bench::print_input_digest("voiceprint models", target);
    return target;
  }();
  return path;
}

void EncodeOf8sBaseShaped(benchmark::State& state) {
  ::setenv("TAVIK_VOICEPRINT_DIR", base_models().c_str(), 1);
  auto model = load_embedding_model(true);
  if (!model) {
    state.SkipWithError(model.error().to_string().c_str());
    return;
  }
  const std::vector<float> audio = voice(16000 * 8);
  std::vector<std::int16_t> pcm;
  for (const float s : audio) pcm.push_back(static_cast<std::int16_t>(std::clamp(s, -32768.0f, 32767.0f)));

  // The bare run: a session with the same settings, fed the same features.
  std::vector<float> pcm_as_float(pcm.begin(), pcm.end());
  FbankMatrix features = compute_fbank(pcm_as_float);
  const std::size_t threads = voiceprint_intra_threads(VoiceprintModelKind::Embedding);
  auto options = ort::make_session_options({.graph_level = ort::GraphLevel::Layout,
                                            .intra_threads = threads,
                                            .inter_threads = std::nullopt,
                                            .intra_op_spinning = true,
                                            .worker_threads = ort::WorkerThreads::Voiceprint});
  if (!options) {
    state.SkipWithError(options.error().c_str());
    return;
  }
  double subject_s = 0.0;
  double anchor_s = 0.0;
  try {
    Ort::Session bare(ort::environment(), (base_models() / "model.onnx").c_str(), *options);
    const std::array<std::int64_t, 3> shape = {1, static_cast<std::int64_t>(features.rows), 80};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const Ort::Value input =
        Ort::Value::CreateTensor<float>(memory, features.values.data(), features.values.size(), shape.data(), 3);
    const char* input_name = "feats";
    const char* output_name = "embs";
    for (auto _ : state) {
      subject_s += seconds_of([&] {
        auto embedding = encode_embedding(*model, pcm);
        if (!embedding) state.SkipWithError(embedding.error().to_string().c_str());
        benchmark::DoNotOptimize(embedding);
      });
      anchor_s += seconds_of([&] {
        auto outputs = bare.Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, &output_name, 1);
        benchmark::DoNotOptimize(outputs.front().GetTensorData<float>());
      });
    }
  } catch (const Ort::Exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["threads"] = static_cast<double>(threads);
  report(state, subject_s, anchor_s, 1.1);
}
BENCHMARK(EncodeOf8sBaseShaped)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
