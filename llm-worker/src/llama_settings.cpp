#include "tavik/llm_worker/llama_settings.h"

#include <algorithm>

#include "tavik/platform/machine_resources.h"

namespace tavik::llm_worker {

namespace {

// llama.cpp's own default. Decoding one token at a time waits on every
// thread at each step, so threads beyond the cores that are free cost far
// more than they bring, and the application is busy beside the worker.
constexpr unsigned MAX_WORKER_THREADS = 4;

}  // namespace

int worker_thread_count() {
  const unsigned processors = platform::logical_processors().value_or(2);
  return static_cast<int>(std::clamp(processors / 2, 1u, MAX_WORKER_THREADS));
}

llama_model_params worker_model_params() {
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = -1;
  return params;
}

llama_context_params worker_context_params(std::uint32_t context_tokens) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = context_tokens;
  params.n_seq_max = 1;
  params.n_threads = worker_thread_count();
  params.n_threads_batch = worker_thread_count();
  params.no_perf = true;
  return params;
}

}  // namespace tavik::llm_worker
