// The built-in model's answer speed on the generated base-size model (the
// llama architecture, 12 layers, 768 wide, a 32000-token vocabulary, Q8_0
// weights, random: generated_llm.h), which never ends a turn by itself:
//
// - LocalChatOnce/<tokens>: one local_chat_once through the worker program
//   (a request line out, the reply line back, prompt and generation in the
//   worker), and in the same iteration a bare llama.cpp loop in this
//   process on its own copy of the model: the same prompt tokens, context,
//   threads and greedy sampling, decoding the same number of tokens. The
//   two take turns at going first. Reports each side's median tokens per
//   second and the median of the runs' ratios ("of_bare", the worker's
//   tokens per second over the bare loop's; the goal is at least 0.95).
//   The bare loop runs as llama.cpp's own programs set it up: its decode
//   threads on a pool of ggml's default parameters attached to the
//   context. The worker takes half the processors the process may use:
//   run it on 4 of them for 2 threads, on 8 for 4.
//   TAVIK_BENCH_LLM_WORKER names another worker program to run.
//
// The model (about 130 MB) is generated on the first run beside the binary;
// its digest is printed (bench/README.md).

#include <benchmark/benchmark.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <ggml-cpu.h>

#include "tavik/ggml_backends/ggml_backends.h"
#include "chat_prompt.h"
#include "tavik/llm_worker/llama_settings.h"
#include "tavik/llm_worker_testing/generated_llm.h"
#include "tavik/summarize/local_worker.h"
#include "bench_inputs.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;
using tavik::bench::seconds_since;

namespace llm = tavik::llm_worker;
using tavik::summarize::WorkerMessage;

// The context the application gives the worker.
constexpr std::uint32_t CONTEXT_TOKENS = 20480;
const char* const PROMPT =
    "Summarise the meeting. Ana opened the weekly sync and asked for the status of the pilot. Ben said the "
    "integration tests pass and the last open bug is in the export, which Carla will fix by Thursday. Ana "
    "asked whether the launch date holds; Ben said it does if the fix lands this week. Carla raised the "
    "question of the support rota for the launch week, and the team agreed that Ben takes the first two "
    "days and Carla the rest. Ana closed the meeting and will send the notes in the afternoon.";

const std::filesystem::path& model_path() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_BENCH_LLM_MODEL;
    if (!std::filesystem::exists(target)) {
      (void)tavik::llm_worker_testing::write_llm_model(target, tavik::llm_worker_testing::LlmSize::Base);
    }
    tavik::bench::print_input_digest("language model", target);
    return target;
  }();
  return path;
}

void quiet(ggml_log_level, const char*, void*) {}

// The bare loop: llama.cpp's own greedy sampler over the whole vocabulary.
class BareLoop {
 public:
  bool open() {
    llama_log_set(quiet, nullptr);
    tavik::ggml_backends::load_all();
    auto placement = llm::DevicePlacement::from_environment();
    m_model = llama_model_load_from_file(model_path().c_str(), llm::worker_model_params(placement));
    if (m_model == nullptr) return false;
    const llama_context_params params = llm::worker_context_params(CONTEXT_TOKENS);
    m_context = llama_init_from_model(m_model, params);
    m_sampler = llama_sampler_init_greedy();
    if (m_context == nullptr) return false;
    // llama.cpp's programs make the pool through the CPU back end's
    // functions, with ggml's default parameters at the context's threads.
    ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
    auto* make_pool = reinterpret_cast<decltype(ggml_threadpool_new)*>(
        ggml_backend_reg_get_proc_address(cpu, "ggml_threadpool_new"));
    m_free_pool = reinterpret_cast<decltype(ggml_threadpool_free)*>(
        ggml_backend_reg_get_proc_address(cpu, "ggml_threadpool_free"));
    ggml_threadpool_params pool = ggml_threadpool_params_default(params.n_threads);
    m_pool = make_pool(&pool);
    if (m_pool == nullptr) return false;
    llama_attach_threadpool(m_context, m_pool, nullptr);
    return true;
  }
  ~BareLoop() {
    if (m_sampler != nullptr) llama_sampler_free(m_sampler);
    if (m_context != nullptr) llama_free(m_context);
    if (m_pool != nullptr) m_free_pool(m_pool);
    if (m_model != nullptr) llama_model_free(m_model);
  }
  // Decodes the prompt, then `tokens` tokens; the tokens decoded, or -1.
  int answer(std::uint32_t tokens) {
    std::vector<llama_token> prompt = llm::chat_prompt_tokens(m_model, "", {{"user", PROMPT}});
    llama_memory_clear(llama_get_memory(m_context), true);
    llama_sampler_reset(m_sampler);
    if (llama_decode(m_context, llama_batch_get_one(prompt.data(), static_cast<std::int32_t>(prompt.size()))) != 0) {
      return -1;
    }
    const llama_vocab* vocab = llama_model_get_vocab(m_model);
    int decoded = 0;
    std::string text;
    for (std::uint32_t i = 0; i < tokens; ++i) {
      llama_token token = llama_sampler_sample(m_sampler, m_context, -1);
      if (llama_vocab_is_eog(vocab, token)) break;
      char piece[256];
      const int length = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
      if (length > 0) text.append(piece, static_cast<std::size_t>(length));
      ++decoded;
      if (i + 1 == tokens) break;
      if (llama_decode(m_context, llama_batch_get_one(&token, 1)) != 0) return -1;
    }
    benchmark::DoNotOptimize(text);
    return decoded;
  }

 private:
  llama_model* m_model = nullptr;
  llama_context* m_context = nullptr;
  llama_sampler* m_sampler = nullptr;
  ggml_threadpool_t m_pool = nullptr;
  void (*m_free_pool)(ggml_threadpool_t) = nullptr;
};

void LocalChatOnce(benchmark::State& state) {
  const auto tokens = static_cast<std::uint32_t>(state.range(0));
  const char* other = std::getenv("TAVIK_BENCH_LLM_WORKER");
  const std::filesystem::path program = other != nullptr ? other : TAVIK_LLM_WORKER_PROGRAM;
  auto worker = tavik::summarize::new_local_worker(program, model_path(), CONTEXT_TOKENS);
  const std::vector<WorkerMessage> messages{{"user", PROMPT}};
  // Loads the model, and shows that the worker decodes all the tokens asked.
  auto first = tavik::summarize::run_local_worker_job(*worker, "", messages, nullptr, tokens);
  if (!first || first->error || first->completion_tokens != tokens) {
    state.SkipWithError("the worker did not answer the warm-up with every token asked");
    return;
  }
  BareLoop bare;
  if (!bare.open() || bare.answer(tokens) != static_cast<int>(tokens)) {
    state.SkipWithError("the bare loop did not decode every token asked");
    return;
  }
  std::vector<double> ours_rates;
  std::vector<double> bare_rates;
  std::vector<double> ratios;
  bool ours_first = true;
  for (auto _ : state) {
    double ours_s = 0;
    double bare_s = 0;
    std::string failed;
    const auto run_ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      auto reply = tavik::summarize::local_chat_once(*worker, "", messages, tokens);
      ours_s = seconds_since(start);
      if (!reply) failed = "the worker: " + reply.error().to_string();
    };
    const auto run_bare = [&] {
      const auto start = std::chrono::steady_clock::now();
      const int decoded = bare.answer(tokens);
      bare_s = seconds_since(start);
      if (decoded != static_cast<int>(tokens)) failed = "the bare loop decoded " + std::to_string(decoded) + " tokens";
    };
    if (ours_first) {
      run_ours();
      run_bare();
    } else {
      run_bare();
      run_ours();
    }
    ours_first = !ours_first;
    if (!failed.empty()) {
      state.SkipWithError(("a round failed: " + failed).c_str());
      break;
    }
    state.SetIterationTime(ours_s);
    ours_rates.push_back(tokens / ours_s);
    bare_rates.push_back(tokens / bare_s);
    ratios.push_back(bare_s / ours_s);
  }
  tavik::summarize::stop_local_worker(*worker);
  if (ratios.empty()) return;
  state.counters["ours_tokens_per_s"] = median(ours_rates);
  state.counters["bare_tokens_per_s"] = median(bare_rates);
  state.counters["of_bare"] = median(ratios);
  state.counters["threads"] = llm::worker_thread_count();
}
BENCHMARK(LocalChatOnce)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace

BENCHMARK_MAIN();
