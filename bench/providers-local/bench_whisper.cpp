// Whisper on the generated base-size model (the shape and cost of
// ggml-base.en.bin, random weights):
//
// - BatchTranscribe60s/<threads>: our batch engine over 60 s of speech,
//   and in the same iteration a bare whisper_full_with_state call with the
//   same parameters, audio and threads on its own context, the two taking
//   turns at going first. Reports the median time of each, the median of
//   the runs' ratios ("of_bare"; the goal is at most 1.05), and the
//   fastest run of each beside them. Both sides run on as many threads as
//   asked, but never more than the processors the process may use.
//   Beside the times, each side's graphs by the threads ggml's graph
//   thread cap gave them ("ours_graphs_2t": graphs on 2 threads), and a
//   line per round with its times and counts. Both run whisper.cpp's
//   attention without flash attention (bench/README.md); whether
//   the engine wrote the bare call's words in every round ("same_words"),
//   and in the two-thread case each side's 1 ÷ 2 thread figure from the
//   one-thread case of the same run ("ours_1t_of_2t", "bare_1t_of_2t").
// - LiveDecodePerHop2Cores: a live session pinned to two cores with two
//   whisper threads over 30 s of speech, the real hop controller pacing
//   it; reports the mean and largest decode cost per hop and the hop the
//   controller settled on.
// - DecodeBesideBusyProcessor2Cores/<lowered>/<threads>: our batch engine
//   on two cores with one or two threads over 30 s of speech, at the
//   finalize's lowered priority (1) or at the normal one (0), while another
//   program keeps the second core busy (from a second before the decode
//   starts), and in the same iteration the same decode with that core idle
//   (the anchor); reports both medians and their ratio ("of_idle"), and
//   beside them the busy decode with ggml's graph thread cap taken out
//   ("uncapped_busy_median_ms": every graph on all its threads, one of
//   them sharing the busy core), and the capped decodes' graphs by the
//   threads the cap gave them ("idle_graphs_1t", "busy_graphs_2t", ...),
//   with a line per round. ggml's threads must not spin while a
//   partner waits for a processor: a spinning waiter keeps it off the free
//   core.
//
// The benchmarks' own model (about 150 MB, bench_inputs.h) is generated on
// the first run; its digest and the audio's are printed (bench/README.md).

#include <benchmark/benchmark.h>
#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include "bench_inputs.h"
#include "graph_counts.h"
#include "processor_share.h"
#include "tavik/base/processors.h"
#include "tavik/ggml_backends/graph_thread_cap.h"
#include "tavik/testing/busy_processor.h"
#include "tavik/providers_local/live_whisper_engine.h"
#include "tavik/providers_local/whisper_model.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/transcript/cpu_runners.h"
#include "whisper/whisper_params.h"

namespace {

using namespace tavik::providers_local;

constexpr int LIVE_THREADS = 2;
// The batch engine decodes without a language (detected) or prompt.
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

const std::filesystem::path& model_path() { return tavik::bench::whisper_model(); }

const std::vector<float>& speech_60s() {
  static const std::vector<float> audio = [] {
    std::vector<float> samples = tavik::providers_local_testing::spoken(SPEECH, 60'000);
    tavik::bench::print_input_digest("speech 60 s", samples);
    return samples;
  }();
  return audio;
}

// A decode's words, one space between them: the engine's text and the
// bare call's compare by their words.
std::string words_of(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t\n", at)) != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
    if (!out.empty()) out += ' ';
    out.append(text, at, end - at);
    at = end;
  }
  return out;
}

// The medians of BatchTranscribe60s/1, for the two-thread case's 1 ÷ 2
// figures in the same run.
struct OneThreadMedians {
  double ours = 0;
  double bare = 0;
};
OneThreadMedians g_one_thread;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BatchTranscribe60s(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  auto ours = load_whisper_model(model_path(), threads, std::nullopt, std::nullopt);
  if (!ours) {
    state.SkipWithError(ours.error().c_str());
    return;
  }
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = true;
  context_params.flash_attn = false;
  whisper_context* bare = whisper_init_from_file_with_params_no_state(model_path().c_str(), context_params);
  const int bare_threads = decode_threads(threads, tavik::base::allowed_processors());
  const auto& audio = speech_60s();

  std::vector<double> ours_runs;
  std::vector<double> bare_runs;
  tavik::ggml_backends::GraphCounts ours_graphs;
  tavik::ggml_backends::GraphCounts bare_graphs;
  std::size_t segments = 0;
  // Whether the engine wrote the bare call's words in every round.
  bool same_words = true;
  std::string ours_words;
  std::string bare_words;
  // The two calls take turns at going first, so that neither gains from
  // warm caches or loses to a burst of load on the shared machine.
  bool ours_first = true;
  for (auto _ : state) {
    double ours_ms = 0;
    double bare_ms = 0;
    tavik::ggml_backends::GraphCounts ours_round;
    tavik::ggml_backends::GraphCounts bare_round;
    const tavik::bench::ProcessorShare share;
    bool failed = false;
    const auto run_ours = [&] {
      const auto counted = tavik::ggml_backends::graph_thread_counts();
      const auto start = std::chrono::steady_clock::now();
      const auto result = (*ours)->transcribe(audio, std::nullopt);
      ours_ms = ms_since(start);
      ours_round = tavik::ggml_backends::graph_thread_counts().since(counted);
      if (!result) {
        state.SkipWithError(result.error().to_string().c_str());
        failed = true;
        return;
      }
      segments = result->size();
      std::string text;
      for (const auto& segment : *result) text += " " + segment.text;
      ours_words = words_of(text);
    };
    const auto run_bare = [&] {
      const auto counted = tavik::ggml_backends::graph_thread_counts();
      const auto start = std::chrono::steady_clock::now();
      whisper_state* decode_state = whisper_init_state(bare);
      const int status = whisper_full_with_state(bare, decode_state, whisper_full_params_for(bare_threads, NO_TEXT, NO_TEXT),
                                                 audio.data(), static_cast<int>(audio.size()));
      std::string text;
      for (int i = 0; i < whisper_full_n_segments_from_state(decode_state); ++i) {
        text += whisper_full_get_segment_text_from_state(decode_state, i);
      }
      bare_words = words_of(text);
      whisper_free_state(decode_state);
      bare_ms = ms_since(start);
      bare_round = tavik::ggml_backends::graph_thread_counts().since(counted);
      if (status != 0) {
        state.SkipWithError("bare whisper_full failed");
        failed = true;
      }
    };
    if (ours_first) {
      run_ours();
      run_bare();
    } else {
      run_bare();
      run_ours();
    }
    ours_first = !ours_first;
    if (failed) break;
    same_words = same_words && ours_words == bare_words;
    state.SetIterationTime(ours_ms / 1000.0);
    ours_runs.push_back(ours_ms);
    bare_runs.push_back(bare_ms);
    for (std::size_t n = 0; n < ours_graphs.by_threads.size(); ++n) {
      ours_graphs.by_threads[n] += ours_round.by_threads[n];
      bare_graphs.by_threads[n] += bare_round.by_threads[n];
    }
    std::printf("BatchTranscribe60s/%d round %zu on %s: ours %.0f ms (%s), bare %.0f ms (%s); others took %.0f %%\n",
                threads, ours_runs.size(), tavik::bench::cpu_list().c_str(), ours_ms, ours_round.text().c_str(), bare_ms,
                bare_round.text().c_str(), 100 * share.others());
    std::fflush(stdout);
  }
  whisper_free(bare);
  if (ours_runs.empty()) return;
  // The median is what a user meets; the fastest run of each side is shown
  // beside it, since whisper.cpp's spinning threads make single runs on a
  // shared machine take several times their real cost. The runs' ratios
  // pair each engine run with the bare run beside it under the same load.
  const auto median = [](std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    return n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
  };
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours_runs.size(); ++i) ratios.push_back(ours_runs[i] / bare_runs[i]);
  state.counters["ours_median_ms"] = median(ours_runs);
  state.counters["bare_median_ms"] = median(bare_runs);
  state.counters["of_bare"] = median(ratios);
  state.counters["ours_min_ms"] = *std::min_element(ours_runs.begin(), ours_runs.end());
  state.counters["bare_min_ms"] = *std::min_element(bare_runs.begin(), bare_runs.end());
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["threads"] = bare_threads;
  state.counters["same_words"] = same_words ? 1 : 0;
  if (!same_words) std::printf("BatchTranscribe60s/%d: the engine's words differ from the bare call's\n", threads);
  // Two threads beside one: the 1 ÷ 2 figure of each side, from the
  // one-thread case of the same run.
  if (threads == 1) g_one_thread = {median(ours_runs), median(bare_runs)};
  if (threads == 2 && g_one_thread.ours > 0) {
    state.counters["ours_1t_of_2t"] = g_one_thread.ours / median(ours_runs);
    state.counters["bare_1t_of_2t"] = g_one_thread.bare / median(bare_runs);
    std::printf("BatchTranscribe60s 1 / 2 threads on %s: ours %.2f x, bare whisper_full %.2f x\n",
                tavik::bench::cpu_list().c_str(), g_one_thread.ours / median(ours_runs),
                g_one_thread.bare / median(bare_runs));
  }
  tavik::bench::add_graph_counters(state, "ours_", ours_graphs, bare_threads);
  tavik::bench::add_graph_counters(state, "bare_", bare_graphs, bare_threads);
}
// One thread shows the engine's own overhead; two and four (the finalize
// pipeline's choice on eight processors) what ggml's threads cost and bring.
BENCHMARK(BatchTranscribe60s)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BatchTranscribe60s)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BatchTranscribe60s)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Frames of a track, one vector per receive, as fast as the session takes
// them: the decodes themselves set the pace, as on a machine that keeps up.
class SpeechFrames final : public LiveFrameReceiver {
 public:
  explicit SpeechFrames(const std::vector<float>& audio, std::size_t frame_samples = 320) {
    for (std::size_t at = 0; at < audio.size(); at += frame_samples) {
      std::vector<std::int16_t> frame;
      for (std::size_t i = at; i < std::min(audio.size(), at + frame_samples); ++i) {
        frame.push_back(static_cast<std::int16_t>(std::clamp(audio[i], -1.0f, 1.0f) * 32767.0f));
      }
      m_frames.push_back(std::move(frame));
    }
  }
  std::optional<std::vector<std::int16_t>> recv() override {
    if (m_next == m_frames.size()) return std::nullopt;
    return m_frames[m_next++];
  }
  std::optional<std::vector<std::int16_t>> try_recv() override { return std::nullopt; }

 private:
  std::vector<std::vector<std::int16_t>> m_frames;
  std::size_t m_next = 0;
};

class DecodeCosts final : public LiveEventSender {
 public:
  explicit DecodeCosts(std::vector<std::uint32_t>& costs) : m_costs(costs) {}
  bool send(LiveEvent) override { return true; }
  bool try_send(LiveEvent event) override {
    if (const auto* stat = std::get_if<LiveEvent::Stat>(&event.value)) {
      m_costs.insert(m_costs.end(), stat->decode_ms.begin(), stat->decode_ms.end());
    }
    return true;
  }

 private:
  std::vector<std::uint32_t>& m_costs;
};

// Restricts the calling thread, and the whisper.cpp threads it starts, to
// the first two processors while it lives.
class TwoCores {
 public:
  TwoCores() {
    sched_getaffinity(0, sizeof(m_saved), &m_saved);
    cpu_set_t two;
    CPU_ZERO(&two);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
      if (CPU_ISSET(cpu, &m_saved)) {
        CPU_SET(cpu, &two);
        ++kept;
      }
    }
    sched_setaffinity(0, sizeof(two), &two);
  }
  ~TwoCores() { sched_setaffinity(0, sizeof(m_saved), &m_saved); }
  TwoCores(const TwoCores&) = delete;
  TwoCores& operator=(const TwoCores&) = delete;

 private:
  cpu_set_t m_saved{};
};

void LiveDecodePerHop2Cores(benchmark::State& state) {
  const TwoCores pinned;
  const std::vector<float> audio(speech_60s().begin(), speech_60s().begin() + 30 * 16000);
  std::vector<std::uint32_t> costs;
  std::int64_t last_hop = 0;
  for (auto _ : state) {
    LiveWhisperEngine engine("whisper (CPU)", 30'000,
                             live_whisper_model_loader({model_path(), LIVE_THREADS, std::nullopt, "en"}));
    const auto model = engine.runner();  // the load is not part of a hop
    if (!model) {
      state.SkipWithError(model.error().c_str());
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        engine.start(16000, std::make_unique<SpeechFrames>(audio), std::make_unique<DecodeCosts>(costs))->run();
    state.SetIterationTime(ms_since(start) / 1000.0);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    last_hop = engine.hop_controller()->step();
  }
  if (costs.empty()) return;
  const double total = std::accumulate(costs.begin(), costs.end(), 0.0);
  state.counters["decodes"] = static_cast<double>(costs.size());
  state.counters["mean_decode_ms"] = total / static_cast<double>(costs.size());
  state.counters["max_decode_ms"] = *std::max_element(costs.begin(), costs.end());
  state.counters["final_hop_ms"] = static_cast<double>(last_hop);
}
BENCHMARK(LiveDecodePerHop2Cores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);


void DecodeBesideBusyProcessor2Cores(benchmark::State& state) {
  const TwoCores pinned;
  cpu_set_t two;
  sched_getaffinity(0, sizeof(two), &two);
  int second = -1;
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &two) && ++seen == 2) second = cpu;
  }
  if (second < 0) {
    state.SkipWithError("needs two processors");
    return;
  }
  const bool lowered = state.range(0) == 1;
  const auto threads = static_cast<int>(state.range(1));
  auto model = load_whisper_model(model_path(), threads, std::nullopt, std::nullopt);
  if (!model) {
    state.SkipWithError(model.error().c_str());
    return;
  }
  const std::vector<float> audio(speech_60s().begin(), speech_60s().begin() + 30 * 16000);
  // The decode runs on a thread of its own, lowered as the finalize's are
  // (a thread's nice value is its own, and the threads it starts take it).
  // Each decode's time, the graphs the cap gave each thread count
  // meanwhile (added into `graphs`) and the share of the two processors
  // other programs took (the neighbour among them).
  const auto decode_ms = [&](tavik::ggml_backends::GraphCounts& graphs) {
    double ms = 0;
    const tavik::bench::ProcessorShare share;
    const auto counted = tavik::ggml_backends::graph_thread_counts();
    std::thread([&] {
      if (lowered) tavik::transcript::lower_thread_priority();
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize((*model)->transcribe(audio, std::nullopt));
      ms = ms_since(start);
    }).join();
    const auto round = tavik::ggml_backends::graph_thread_counts().since(counted);
    for (std::size_t n = 0; n < graphs.by_threads.size(); ++n) graphs.by_threads[n] += round.by_threads[n];
    return std::tuple{ms, round, share.others()};
  };
  std::vector<double> idle_runs;
  std::vector<double> busy_runs;
  std::vector<double> uncapped_runs;
  tavik::ggml_backends::GraphCounts idle_graphs;
  tavik::ggml_backends::GraphCounts busy_graphs;
  tavik::ggml_backends::GraphCounts uncapped_graphs;
  for (auto _ : state) {
    const auto [idle, idle_round, idle_others] = decode_ms(idle_graphs);
    idle_runs.push_back(idle);
    double busy = 0;
    tavik::ggml_backends::GraphCounts busy_round;
    double busy_others = 0;
    {
      const tavik::testing::BusyProcessor neighbour(second);
      // The neighbour is already busy when the decode starts, as a program
      // the user runs is: ggml's thread cap decides before each graph, and
      // the 30 s encoder is one graph of a second or two.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::tie(busy, busy_round, busy_others) = decode_ms(busy_graphs);
      tavik::ggml_backends::set_graph_thread_cap(false);
      uncapped_runs.push_back(std::get<0>(decode_ms(uncapped_graphs)));
      tavik::ggml_backends::set_graph_thread_cap(true);
    }
    busy_runs.push_back(busy);
    state.SetIterationTime(busy / 1000.0);
    std::printf(
        "DecodeBesideBusyProcessor2Cores/%d/%d round %zu on %s: idle %.0f ms (%s; others took %.0f %%), busy %.0f ms "
        "(%s; others took %.0f %%), uncapped %.0f ms\n",
        lowered ? 1 : 0, threads, busy_runs.size(), tavik::bench::cpu_list().c_str(), idle, idle_round.text().c_str(),
        100 * idle_others, busy, busy_round.text().c_str(), 100 * busy_others, uncapped_runs.back());
    std::fflush(stdout);
  }
  const auto median = [](std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    return n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
  };
  state.counters["busy_median_ms"] = median(busy_runs);
  state.counters["idle_median_ms"] = median(idle_runs);
  state.counters["of_idle"] = median(busy_runs) / median(idle_runs);
  state.counters["uncapped_busy_median_ms"] = median(uncapped_runs);
  // The uncapped decodes ask no cap: they count no graphs.
  tavik::bench::add_graph_counters(state, "idle_", idle_graphs, threads);
  tavik::bench::add_graph_counters(state, "busy_", busy_graphs, threads);
}
BENCHMARK(DecodeBesideBusyProcessor2Cores)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
