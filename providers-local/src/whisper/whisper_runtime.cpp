#include "whisper/whisper_runtime.h"

#include <ggml.h>
#include <whisper.h>

#include <mutex>
#include <string_view>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/ggml_backends/ggml_backends.h"

namespace tavik::providers_local::whisper_runtime {

namespace {

// ggml hands over pieces of lines (progress dots come as continuations), so
// each thread collects its pieces until a line is complete.
struct PendingLine {
  std::string text;
  base::LogLevel level = base::LogLevel::Debug;
};
thread_local PendingLine t_pending;
thread_local std::string t_first_error;

base::LogLevel whisper_level_of(ggml_log_level level, base::LogLevel previous) {
  switch (level) {
    case GGML_LOG_LEVEL_ERROR: return base::LogLevel::Error;
    case GGML_LOG_LEVEL_WARN: return base::LogLevel::Warn;
    // The libraries' information lines (model shapes, buffer sizes) are
    // detail for whoever debugs a load, not for the everyday log.
    case GGML_LOG_LEVEL_INFO: return base::LogLevel::Debug;
    case GGML_LOG_LEVEL_DEBUG: return base::LogLevel::Trace;
    case GGML_LOG_LEVEL_CONT: return previous;
    case GGML_LOG_LEVEL_NONE: break;
  }
  return base::LogLevel::Debug;
}

void flush_line() {
  std::string& line = t_pending.text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) {
    // The first error after a clear names the cause; later ones only say
    // that the operation as a whole failed.
    if (t_pending.level == base::LogLevel::Error && t_first_error.empty()) t_first_error = line;
    TAVIK_LOG(t_pending.level, log_target::WHISPER_CPP, "{}", line);
  }
  line.clear();
}

// Called by whisper.cpp and ggml on whichever thread logs; must not throw.
void whisper_log_hook(ggml_log_level level, const char* text, void*) noexcept {
  try {
    if (text == nullptr) return;
    const base::LogLevel ours = whisper_level_of(level, t_pending.level);
    if (level != GGML_LOG_LEVEL_CONT && !t_pending.text.empty() && ours != t_pending.level) flush_line();
    t_pending.level = ours;
    for (std::string_view rest(text); !rest.empty();) {
      const auto newline = rest.find('\n');
      if (newline == std::string_view::npos) {
        t_pending.text.append(rest);
        break;
      }
      t_pending.text.append(rest.substr(0, newline));
      flush_line();
      rest.remove_prefix(newline + 1);
    }
  } catch (...) {
    // A log line that cannot be kept is dropped; the caller is C code.
  }
}

}  // namespace

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    ggml_log_set(whisper_log_hook, nullptr);
    whisper_log_set(whisper_log_hook, nullptr);
    tavik::ggml_backends::load_all();
  });
}

void clear_first_error() { t_first_error.clear(); }

std::string first_error_or(std::string fallback) { return t_first_error.empty() ? std::move(fallback) : t_first_error; }

}  // namespace tavik::providers_local::whisper_runtime
