/*
 * Decides which device runs the model and fills in llama.cpp's model and context parameters to
 * match. A placement starts from TAVIK_LLM_DEVICE or, when that is unset or empty, from the
 * devices ggml lists, so the backends must be loaded first. The model parameters take their device
 * list from the placement, which therefore has to stay alive until the model is loaded.
 */
#include "tavik/llm_worker/llama_settings.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "tavik/base/ascii_case.h"
#include "tavik/base/processors.h"
#include "tavik/ggml_backends/device_class.h"

namespace tavik::llm_worker {

namespace {

// llama.cpp's own default. Decoding one token at a time waits on every
// thread at each step, so threads beyond the cores that are free cost far
// more than they bring, and the application is busy beside the worker.
constexpr unsigned MAX_WORKER_THREADS = 4;

constexpr std::string_view PROCESSOR = "cpu";

}  // namespace

// Half the allowed processors, held between 1 and 4: 6 give 3, 16 give 4, and a single one gives
// 0, raised to 1. An unknown count is taken as 2 and gives one thread.
int worker_thread_count() {
  const unsigned processors = base::allowed_processors().value_or(2);
  return static_cast<int>(std::clamp(processors / 2, 1u, MAX_WORKER_THREADS));
}

// A requested name that matches nothing falls back to the processor, not to the best card, and the
// description says so.
DevicePlacement DevicePlacement::choose(std::optional<std::string_view> requested) {
  DevicePlacement placement;
  ggml_backend_dev_t chosen = nullptr;
  if (requested && !requested->empty()) {
    if (base::equals_ignoring_ascii_case(*requested, PROCESSOR)) {
      placement.m_description = fmt::format("the model runs on the processor: TAVIK_LLM_DEVICE={}", *requested);
      return placement;
    }
    for (std::size_t i = 0; i < ggml_backend_dev_count() && chosen == nullptr; ++i) {
      ggml_backend_dev_t device = ggml_backend_dev_get(i);
      if (ggml_backends::device_name(device) == *requested) chosen = device;
    }
    if (chosen == nullptr || ggml_backend_dev_type(chosen) == GGML_BACKEND_DEVICE_TYPE_CPU) {
      placement.m_description =
          fmt::format("the model runs on the processor: TAVIK_LLM_DEVICE names no graphics device ({})", *requested);
      return placement;
    }
  } else {
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
      ggml_backend_dev_t device = ggml_backend_dev_get(i);
      if (ggml_backends::device_class(device) != ggml_backends::DeviceClass::Gpu) continue;
      // The strict comparison keeps the earlier device when two have equal memory.
      if (chosen == nullptr || ggml_backends::device_memory_bytes(device) > ggml_backends::device_memory_bytes(chosen))
        chosen = device;
    }
    if (chosen == nullptr) {
      placement.m_description = "the model runs on the processor: no graphics card";
      return placement;
    }
  }
  // llama.cpp reads this list up to a null entry, so the terminator has to stay.
  placement.m_devices = {chosen, nullptr};
  placement.m_description = fmt::format("the model's layers run on {} ({}, {}, {} bytes)",
                                        ggml_backends::device_name(chosen), ggml_backends::device_description(chosen),
                                        ggml_backends::device_kind(ggml_backends::device_class(chosen)),
                                        ggml_backends::device_memory_bytes(chosen));
  return placement;
}

DevicePlacement DevicePlacement::from_environment() {
  const char* requested = std::getenv("TAVIK_LLM_DEVICE");
  return choose(requested != nullptr ? std::optional<std::string_view>(requested) : std::nullopt);
}

llama_model_params worker_model_params(DevicePlacement& placement) {
  llama_model_params params = llama_model_default_params();
  params.devices = placement.devices();
  // A negative count asks for all layers on the device, zero for none.
  params.n_gpu_layers = placement.on_graphics_device() ? -1 : 0;
  // With no split the whole model goes to one device, and index 0 is the single entry of the
  // placement's list.
  params.split_mode = LLAMA_SPLIT_MODE_NONE;
  params.main_gpu = 0;
  return params;
}

llama_context_params worker_context_params(std::uint32_t context_tokens) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = context_tokens;
  // One sequence gets the whole context, as a session answers one request at a time.
  params.n_seq_max = 1;
  params.n_threads = worker_thread_count();
  params.n_threads_batch = worker_thread_count();
  params.no_perf = true;
  return params;
}

}  // namespace tavik::llm_worker
