#include "tavik/providers_local/ort/ort_env.h"

#include <string>

#include "tavik/base/log.h"

namespace tavik::providers_local::ort {

namespace {

base::LogLevel level_of(OrtLoggingLevel severity) {
  switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE: return base::LogLevel::Trace;
    // The runtime's information lines (graph transformations, allocator
    // set-up) matter to whoever debugs a model load, not to the everyday log.
    case ORT_LOGGING_LEVEL_INFO: return base::LogLevel::Debug;
    case ORT_LOGGING_LEVEL_WARNING: return base::LogLevel::Warn;
    case ORT_LOGGING_LEVEL_ERROR:
    case ORT_LOGGING_LEVEL_FATAL: return base::LogLevel::Error;
  }
  return base::LogLevel::Debug;
}

// Called by ONNX Runtime on whichever thread logs; must not throw.
void log_hook(void*, OrtLoggingLevel severity, const char*, const char* logid, const char* code_location,
              const char* message) noexcept {
  try {
    if (message == nullptr) return;
    TAVIK_LOG(level_of(severity), ORT_LOG_TARGET, "onnxruntime ({}): {} [{}]", logid != nullptr ? logid : "", message,
              code_location != nullptr ? code_location : "");
  } catch (...) {
    // A log line that cannot be kept is dropped; the caller is C code.
  }
}

}  // namespace

Ort::Env& environment() {
  // Never destroyed: a session dropped by a static destructor during exit
  // must still find its environment.
  static Ort::Env* const env = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "tavik", log_hook, nullptr);
  return *env;
}

std::string_view runtime_version() { return OrtGetApiBase()->GetVersionString(); }

}  // namespace tavik::providers_local::ort
