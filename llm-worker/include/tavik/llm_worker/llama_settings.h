#pragma once
// How the worker runs llama.cpp, in one place, so that the benchmark's bare
// decode loop runs the model exactly as the worker does.
//
// Thread contract: pure apart from reading the process's CPU affinity, the
// environment and ggml's device list (after ggml_backends::load_all()).

#include <llama.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::llm_worker {

// The threads that decode: half the processors this process may run on (a
// core each, on a machine with two threads per core), at least 1, at most 4.
int worker_thread_count();

// Where the model's layers run. The device TAVIK_LLM_DEVICE names (a ggml
// device name such as "Vulkan0", or "cpu") when it names one; otherwise the
// discrete graphics card with the most memory; otherwise the processor. A
// software renderer (lavapipe) or an integrated chip is never chosen by
// itself: the model is offered only where a graphics card holds it.
class DevicePlacement {
 public:
  // `requested`: the value of TAVIK_LLM_DEVICE, if set.
  static DevicePlacement choose(std::optional<std::string_view> requested);
  static DevicePlacement from_environment();

  bool on_graphics_device() const { return m_devices.size() > 1; }
  // "the model's layers run on Vulkan0 (...)" or "the model runs on the
  // processor: ...", for the worker's log.
  const std::string& description() const { return m_description; }
  // The null-terminated device list llama.cpp offloads to; lives as long
  // as this placement.
  ggml_backend_dev_t* devices() { return m_devices.data(); }

 private:
  DevicePlacement() = default;
  std::vector<ggml_backend_dev_t> m_devices{nullptr};
  std::string m_description;
};

// Every layer on the placement's device, none on a placement on the
// processor. The placement must outlive the model's load.
llama_model_params worker_model_params(DevicePlacement& placement);
// A context of `context_tokens` for one sequence at a time.
llama_context_params worker_context_params(std::uint32_t context_tokens);

}  // namespace tavik::llm_worker
