#pragma once
// The options of every ONNX Runtime session of the program: the graph
// optimisation level, the CPU execution provider, the thread settings and,
// where asked, worker threads that we start ourselves instead of ONNX
// Runtime.
//
// The speech models use the defaults below: layout graph optimisations,
// sequential execution with one inter-op thread, the given number of
// intra-op threads that sleep rather than spin while idle. The voiceprint
// models change the level and the thread settings.
//
// Thread contract: any thread. Options are built, handed to
// ModelSession::create_from_file and dropped; the worker threads they
// install belong to the session made with them and are joined when that
// session is destroyed.

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tavik::providers_local::ort {

// How much ONNX Runtime rewrites a graph before running it.
enum class GraphLevel : std::uint8_t {
  // Constant folding and redundant node removal (ORT_ENABLE_BASIC, 1).
  Basic,
  // Basic and extended rewrites plus the layout transformations, and
  // nothing beyond them (ORT_ENABLE_LAYOUT, 3, where the runtime has it).
  Layout,
};

// Who starts the intra-op worker threads of a session.
enum class WorkerThreads : std::uint8_t {
  // ONNX Runtime itself, unnamed.
  Runtime,
  // We do: threads named "ort-background" that lower their own scheduling
  // priority and carry the background priority mark before they work.
  Background,
  // We do: threads named "voiceprint-ort" at normal priority.
  Voiceprint,
};

struct SessionSettings {
  GraphLevel graph_level = GraphLevel::Layout;
  // Intra-op threads (the caller's thread counts as one, so n - 1 workers
  // are started); 0 counts as 1. None leaves ONNX Runtime's default.
  std::optional<std::size_t> intra_threads = 1;
  // Inter-op threads; none leaves ONNX Runtime's default.
  std::optional<std::size_t> inter_threads = 1;
  // False turns intra-op spinning off ("session.intra_op.allow_spinning"
  // = "0"); true leaves ONNX Runtime's default.
  bool intra_op_spinning = false;
  WorkerThreads worker_threads = WorkerThreads::Runtime;
};

// The level number the loaded ONNX Runtime uses for `level`. A runtime
// with ORT_ENABLE_LAYOUT (3) runs Layout there; ONNX Runtime 1.21 numbers
// its levels 0, 1, 2 and 99 and refuses 3, and there the layout
// transformations are the last ones ORT_ENABLE_ALL (99) runs, so Layout is
// 99. The runtime is asked once; the choice is logged once, at the first
// session that uses it.
GraphOptimizationLevel graph_optimization_level(GraphLevel level);

// The same under the name the speech models' code uses.
inline GraphOptimizationLevel layout_optimization_level() { return graph_optimization_level(GraphLevel::Layout); }

// The line logged once with the layout level's choice.
std::string layout_level_choice_text();

// Adds "session.intra_op.allow_spinning" = "0"; ONNX Runtime's failure text
// on error.
std::expected<void, std::string> disable_intra_op_spinning(Ort::SessionOptions& options);

// The options above, or ONNX Runtime's failure text. Memory-pattern
// planning stays on and execution is sequential in every session.
std::expected<Ort::SessionOptions, std::string> make_session_options(const SessionSettings& settings);

// The names of the worker threads we start.
inline constexpr const char* BACKGROUND_THREAD_NAME = "ort-background";
inline constexpr const char* VOICEPRINT_THREAD_NAME = "voiceprint-ort";

namespace detail {
// Lets the next session that uses the layout level log its choice again.
void reset_level_log_for_tests();
}  // namespace detail

}  // namespace tavik::providers_local::ort
