#include "tavik/providers_local/ort/session_options.h"

#include <cpu_provider_factory.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/providers_local/ort/ort_env.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::providers_local::ort {

namespace {

// The headers are ONNX Runtime 1.21's; the library loaded may be newer.
// 1.21 numbers its levels 0, 1, 2 and 99 and refuses 3 ("graph_optimization_level
// is not valid"): there 99 runs the basic, extended and layout
// transformations and nothing more. Later runtimes give the layout
// transformations a level 3 of their own (ORT_ENABLE_LAYOUT) and add
// rewrites above it under 99, so the library itself is asked which it is.
static_assert(ORT_API_VERSION == 21, "check the level numbers of these headers' ONNX Runtime");
constexpr auto ENABLE_LAYOUT = static_cast<GraphOptimizationLevel>(3);

GraphOptimizationLevel probe_layout_level() {
  const OrtApi& api = Ort::GetApi();
  OrtSessionOptions* probe = nullptr;
  if (OrtStatus* status = api.CreateSessionOptions(&probe)) {
    api.ReleaseStatus(status);
    return ORT_ENABLE_ALL;
  }
  OrtStatus* refused = api.SetSessionGraphOptimizationLevel(probe, ENABLE_LAYOUT);
  api.ReleaseSessionOptions(probe);
  if (refused == nullptr) return ENABLE_LAYOUT;
  api.ReleaseStatus(refused);
  return ORT_ENABLE_ALL;
}

GraphOptimizationLevel layout_level() {
  static const GraphOptimizationLevel level = probe_layout_level();
  return level;
}

std::atomic<bool> g_level_logged{false};

// What each kind of worker thread we start is called and whether it lowers
// itself. ONNX Runtime hands the pointer back to the creation callback.
struct WorkerStyle {
  const char* name;
  bool lowered;
};
constexpr WorkerStyle BACKGROUND_STYLE{BACKGROUND_THREAD_NAME, true};
constexpr WorkerStyle VOICEPRINT_STYLE{VOICEPRINT_THREAD_NAME, false};

// ONNX Runtime asks for its worker threads through these two callbacks
// when we start them. Each worker is an owned jthread, handed to ONNX
// Runtime as an opaque handle and joined and freed by the join callback.
OrtCustomThreadHandle create_worker_thread(void* style_ptr, OrtThreadWorkerFn work, void* param) noexcept {
  try {
    const auto* style = static_cast<const WorkerStyle*>(style_ptr);
    const bool lowered = style->lowered;
    auto thread = base::start_named_thread(style->name, [work, param, lowered](std::stop_token) {
      // Finishing work must not compete with what the user is doing; the
      // mark tells the CPU runners that this thread has lowered itself.
      if (lowered) transcript::lower_thread_priority();
      work(param);
    });
    return reinterpret_cast<OrtCustomThreadHandle>(new std::jthread(std::move(thread)));
  } catch (...) {
    // ONNX Runtime reports a null handle as a failed session creation.
    return nullptr;
  }
}

void join_worker_thread(OrtCustomThreadHandle handle) noexcept {
  if (handle == nullptr) return;
  auto* thread = reinterpret_cast<std::jthread*>(const_cast<OrtCustomHandleType*>(handle));
  if (thread->joinable()) thread->join();
  delete thread;
}

std::string status_text(OrtStatus* status) {
  const std::string text = Ort::GetApi().GetErrorMessage(status);
  Ort::GetApi().ReleaseStatus(status);
  return text;
}

int thread_count(std::size_t threads) { return static_cast<int>(std::clamp<std::size_t>(threads, 1, INT_MAX)); }

}  // namespace

GraphOptimizationLevel graph_optimization_level(GraphLevel level) {
  return level == GraphLevel::Basic ? ORT_ENABLE_BASIC : layout_level();
}

std::string layout_level_choice_text() {
  if (layout_level() == ENABLE_LAYOUT) {
    return fmt::format("onnxruntime {}: layout graph optimisations run at level 3 (ORT_ENABLE_LAYOUT)",
                       runtime_version());
  }
  return fmt::format("onnxruntime {}: layout graph optimisations run at level {} (ORT_ENABLE_ALL); this runtime has "
                     "no level 3",
                     runtime_version(), static_cast<int>(ORT_ENABLE_ALL));
}

std::expected<void, std::string> disable_intra_op_spinning(Ort::SessionOptions& options) {
  if (OrtStatus* status = Ort::GetApi().AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0")) {
    return std::unexpected(status_text(status));
  }
  return {};
}

std::expected<Ort::SessionOptions, std::string> make_session_options(const SessionSettings& settings) {
  try {
    (void)environment();
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(graph_optimization_level(settings.graph_level));
    if (settings.graph_level == GraphLevel::Layout && !g_level_logged.exchange(true)) {
      TAVIK_LOG_INFO(ORT_LOG_TARGET, "{}", layout_level_choice_text());
    }
    // The CPU provider is ONNX Runtime's default as well; a failure to name
    // it explicitly changes nothing.
    if (OrtStatus* status = OrtSessionOptionsAppendExecutionProvider_CPU(options, 1)) {
      TAVIK_LOG_DEBUG(ORT_LOG_TARGET, "onnxruntime: CPU provider not registered: {}", status_text(status));
    }
    if (settings.intra_threads) options.SetIntraOpNumThreads(thread_count(*settings.intra_threads));
    if (settings.inter_threads) options.SetInterOpNumThreads(thread_count(*settings.inter_threads));
    options.SetExecutionMode(ORT_SEQUENTIAL);
    options.EnableMemPattern();
    if (!settings.intra_op_spinning) {
      if (auto spinning = disable_intra_op_spinning(options); !spinning) return std::unexpected(spinning.error());
    }
    if (settings.worker_threads != WorkerThreads::Runtime) {
      const WorkerStyle& style =
          settings.worker_threads == WorkerThreads::Background ? BACKGROUND_STYLE : VOICEPRINT_STYLE;
      options.SetCustomCreateThreadFn(create_worker_thread);
      options.SetCustomThreadCreationOptions(const_cast<WorkerStyle*>(&style));
      options.SetCustomJoinThreadFn(join_worker_thread);
    }
    return options;
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace detail {
void reset_level_log_for_tests() { g_level_logged.store(false); }
}  // namespace detail

}  // namespace tavik::providers_local::ort
