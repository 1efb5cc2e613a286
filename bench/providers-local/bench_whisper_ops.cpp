// Where the encoder's and the decoder's time goes, operation by operation,
// at one and at two threads: a decode as the batch engine runs it (a
// decoding state with its pool of threads and the engine's parameters,
// as a finalize runs it), with and without flash attention, over 30 s of the batch benchmark's speech on the
// benchmarks' generated base-size model, with every node of whisper.cpp's
// graphs timed on its own (whisper_op_times.h). Prints, for each graph
// kind, its operations by their one-thread time: count, time at 1 and at 2
// threads, the ratio (1 ÷ 2; 2.0 is a perfect split) and the share of the
// graph kind's time, then each kind's total. ggml's graph thread cap is
// taken out meanwhile, so that two threads are two threads whatever the
// neighbours do (graph_thread_cap.h); pin it to two idle cores (taskset -c)
// for figures that mean two threads, and read them beside the share of
// the two processors other programs took, printed for each run.

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_inputs.h"
#include "processor_share.h"
#include "spoken_input.h"
#include "tavik/ggml_backends/cpu_threadpool.h"
#include "tavik/ggml_backends/ggml_backends.h"
#include "tavik/ggml_backends/graph_thread_cap.h"
#include "whisper/whisper_params.h"
#include "whisper_op_times.h"

namespace {

using namespace tavik::bench;

const char* const SPEECH =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan, "
    "and at the end we will agree on the dates for the product launch. "
    "The budget is mostly unchanged. Travel costs went up a little, because the team visited "
    "two customers in person, but the software licences came in lower than we expected.";

// The text's first characters and its length, to compare decodes by.
std::string digest_text(const std::string& text) {
  return "\"" + text.substr(0, 60) + "...\" (" + std::to_string(text.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>{}(text)) + ")";
}

void print_split(const OpTimes& one, const OpTimes& two) {
  for (const char* kind : {"conv", "encode", "cross", "decode"}) {
    const auto a = one.find(kind);
    if (a == one.end()) continue;
    const auto b = two.find(kind);
    double total_one = 0;
    double total_two = 0;
    std::vector<std::pair<std::string, OpTime>> rows(a->second.begin(), a->second.end());
    for (const auto& [op, time] : rows) total_one += time.ms;
    if (b != two.end()) {
      for (const auto& [op, time] : b->second) total_two += time.ms;
    }
    std::ranges::sort(rows, [](const auto& x, const auto& y) { return x.second.ms > y.second.ms; });
    std::printf("%s: %.0f ms at 1 thread, %.0f ms at 2 threads (%.2f x)\n", kind, total_one, total_two,
                total_two > 0 ? total_one / total_two : 0.0);
    std::printf("  %-58s %7s %9s %9s %6s %6s\n", "operation", "count", "1t ms", "2t ms", "1/2", "share");
    for (const auto& [op, time] : rows) {
      if (time.ms < total_one * 0.005) continue;
      double ms_two = 0;
      if (b != two.end()) {
        if (const auto found = b->second.find(op); found != b->second.end()) ms_two = found->second.ms;
      }
      std::printf("  %-58s %7llu %9.1f %9.1f %6.2f %5.1f%%\n", op.c_str(),
                  static_cast<unsigned long long>(time.count), time.ms, ms_two, ms_two > 0 ? time.ms / ms_two : 0.0,
                  100 * time.ms / total_one);
    }
  }
  std::fflush(stdout);
}

// One decode of `audio` as the batch engine runs it (a decoding state of
// its own with a pool of `threads` threads, the engine's parameters), on a
// context with or without flash attention; its text.
std::string decode(const std::vector<float>& audio, int threads, bool flash) {
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = false;
  context_params.flash_attn = flash;
  whisper_context* context = whisper_init_from_file_with_params_no_state(whisper_model().c_str(), context_params);
  if (context == nullptr) return {};
  whisper_state* state = whisper_init_state(context);
  const auto pool = threads > 1 ? tavik::ggml_backends::CpuThreadpool::make(threads) : nullptr;
  if (pool) whisper_attach_threadpool(state, pool->get());
  std::string text;
  const std::optional<std::string> none;
  if (whisper_full_with_state(context, state, tavik::providers_local::whisper_full_params_for(threads, none, none),
                              audio.data(), static_cast<int>(audio.size())) == 0) {
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
      text += whisper_full_get_segment_text_from_state(state, i);
    }
  }
  whisper_free_state(state);
  whisper_free(context);
  return text;
}

void WhisperOpsByThreads(benchmark::State& state) {
  const bool flash = state.range(0) == 1;
  const std::vector<float> audio = spoken_input("speech 30 s", SPEECH, 30'000);
  tavik::ggml_backends::load_all();
  OpTimes by_threads[2];
  std::string texts[2];
  for (auto _ : state) {
    for (int threads = 1; threads <= 2; ++threads) {
      tavik::ggml_backends::set_graph_thread_cap(false);
      const ProcessorShare share;
      time_ops(true);
      texts[threads - 1] = decode(audio, threads, flash);
      time_ops(false);
      by_threads[threads - 1] = timed_ops();
      std::printf("WhisperOpsByThreads/%d: %d thread(s) on %s, others took %.0f %%\n", flash ? 1 : 0, threads,
                  cpu_list().c_str(), 100 * share.others());
    }
  }
  tavik::ggml_backends::set_graph_thread_cap(true);
  std::printf("flash attention %s; the text at 1 and 2 threads is %s: %s\n", flash ? "on" : "off",
              texts[0] == texts[1] ? "the same" : "NOT the same", digest_text(texts[0]).c_str());
  print_split(by_threads[0], by_threads[1]);
}
// 0: as the app decodes (no flash attention); 1: with flash attention.
BENCHMARK(WhisperOpsByThreads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
