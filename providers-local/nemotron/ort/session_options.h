#pragma once
// The options of every ONNX Runtime session of the speech models: layout
// graph optimisations, the CPU execution provider, sequential execution
// with one inter-op thread, the given number of intra-op threads that
// sleep rather than spin while idle, and, where asked, worker threads
// started by the background thread manager ("ort-background", lowered
// scheduling priority, background priority mark).

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <expected>
#include <string>

namespace tavik::providers_local::ort {

struct SessionSettings {
  std::size_t intra_threads = 1;  // 0 counts as 1
  bool background_threads = false;
};

// The optimisation level that applies the layout transformations and
// nothing beyond them, as this ONNX Runtime numbers it.
GraphOptimizationLevel layout_optimization_level();

// Adds "session.intra_op.allow_spinning" = "0"; ONNX Runtime's failure text
// on error.
std::expected<void, std::string> disable_intra_op_spinning(Ort::SessionOptions& options);

// The options above, or ONNX Runtime's failure text.
std::expected<Ort::SessionOptions, std::string> make_session_options(const SessionSettings& settings);

// The name of every worker thread the background thread manager starts.
inline constexpr const char* BACKGROUND_THREAD_NAME = "ort-background";

}  // namespace tavik::providers_local::ort
