#pragma once
// How the worker runs llama.cpp, in one place, so that the benchmark's bare
// decode loop runs the model exactly as the worker does.
//
// Thread contract: pure apart from reading the process's CPU affinity.

#include <llama.h>

#include <cstdint>

namespace tavik::llm_worker {

// The threads that decode: half the processors this process may run on (a
// core each, on a machine with two threads per core), at least 1, at most 4.
int worker_thread_count();

// Every layer on the graphics device when there is one.
llama_model_params worker_model_params();
// A context of `context_tokens` for one sequence at a time.
llama_context_params worker_context_params(std::uint32_t context_tokens);

}  // namespace tavik::llm_worker
