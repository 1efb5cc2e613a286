#include "nemotron/ort/session_options.h"

#include <cpu_provider_factory.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

#include "nemotron/ort/ort_env.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::providers_local::ort {

namespace {

// ONNX Runtime asks for its worker threads through these two callbacks
// when the background thread manager is installed. Each worker is an owned
// jthread, handed to ONNX Runtime as an opaque handle and joined and freed
// by the join callback.
OrtCustomThreadHandle create_background_thread(void*, OrtThreadWorkerFn work, void* param) noexcept {
  try {
    auto thread = base::start_named_thread(BACKGROUND_THREAD_NAME, [work, param](std::stop_token) {
      // Finishing work must not compete with what the user is doing; the
      // mark tells the CPU runners that this thread has lowered itself.
      transcript::lower_thread_priority();
      work(param);
    });
    return reinterpret_cast<OrtCustomThreadHandle>(new std::jthread(std::move(thread)));
  } catch (...) {
    // ONNX Runtime reports a null handle as a failed session creation.
    return nullptr;
  }
}

void join_background_thread(OrtCustomThreadHandle handle) noexcept {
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

}  // namespace

GraphOptimizationLevel layout_optimization_level() {
  // Newer runtimes have a level of their own for the layout
  // transformations (3) and put further rewrites above it in
  // ORT_ENABLE_ALL. Runtimes before that split, 1.21 among them, refuse 3;
  // there the highest level, ORT_ENABLE_ALL, is exactly the layout level.
  static const GraphOptimizationLevel level = [] {
    constexpr auto LAYOUT = static_cast<GraphOptimizationLevel>(3);
    OrtSessionOptions* probe = nullptr;
    if (OrtStatus* status = Ort::GetApi().CreateSessionOptions(&probe); status != nullptr) {
      Ort::GetApi().ReleaseStatus(status);
      return ORT_ENABLE_ALL;
    }
    OrtStatus* status = Ort::GetApi().SetSessionGraphOptimizationLevel(probe, LAYOUT);
    Ort::GetApi().ReleaseSessionOptions(probe);
    if (status == nullptr) return LAYOUT;
    Ort::GetApi().ReleaseStatus(status);
    TAVIK_LOG_DEBUG(ORT_LOG_TARGET, "onnxruntime {} has no separate layout level; using ORT_ENABLE_ALL",
                    runtime_version());
    return ORT_ENABLE_ALL;
  }();
  return level;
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
    options.SetGraphOptimizationLevel(layout_optimization_level());
    // The CPU provider is ONNX Runtime's default as well; a failure to name
    // it explicitly changes nothing.
    if (OrtStatus* status = OrtSessionOptionsAppendExecutionProvider_CPU(options, 1)) {
      TAVIK_LOG_DEBUG(ORT_LOG_TARGET, "onnxruntime: CPU provider not registered: {}", status_text(status));
    }
    const std::size_t threads = std::clamp<std::size_t>(settings.intra_threads, 1, INT_MAX);
    options.SetIntraOpNumThreads(static_cast<int>(threads));
    options.SetInterOpNumThreads(1);
    options.SetExecutionMode(ORT_SEQUENTIAL);
    if (auto spinning = disable_intra_op_spinning(options); !spinning) return std::unexpected(spinning.error());
    if (settings.background_threads) {
      options.SetCustomCreateThreadFn(create_background_thread);
      options.SetCustomJoinThreadFn(join_background_thread);
    }
    return options;
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tavik::providers_local::ort
