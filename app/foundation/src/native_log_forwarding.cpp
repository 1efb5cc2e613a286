// whisper.cpp and ggml print through callbacks of their own; pointing them
// at the facade puts their messages into the day file under two fixed
// targets, capped at WARN there.

#include <mutex>

#include <ggml.h>
#include <whisper.h>

#include "tavik/foundation/logging.h"

namespace tavik::foundation {

namespace {

base::LogLevel level_from_ggml(int level, base::LogLevel previous) {
  switch (level) {
    case GGML_LOG_LEVEL_DEBUG: return base::LogLevel::Debug;
    case GGML_LOG_LEVEL_INFO: return base::LogLevel::Info;
    case GGML_LOG_LEVEL_WARN: return base::LogLevel::Warn;
    case GGML_LOG_LEVEL_ERROR: return base::LogLevel::Error;
    case GGML_LOG_LEVEL_CONT: return previous;
    default: return base::LogLevel::Info;
  }
}

// The libraries end each message with a line feed, printf style; the log
// adds its own, so one message stays one line.
std::string_view without_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void whisper_callback(enum ggml_log_level level, const char* text, void*) {
  forward_native_log_message(static_cast<int>(level), text != nullptr ? text : "", LOG_TARGET_WHISPER);
}

void ggml_callback(enum ggml_log_level level, const char* text, void*) {
  forward_native_log_message(static_cast<int>(level), text != nullptr ? text : "", LOG_TARGET_GGML);
}

}  // namespace

void forward_native_log_message(int level, std::string_view text, std::string_view target) {
  // A continuation piece takes the level of the message it continues;
  // each native thread continues its own messages.
  thread_local base::LogLevel previous = base::LogLevel::Info;
  const base::LogLevel mapped = level_from_ggml(level, previous);
  previous = mapped;
  if (target == LOG_TARGET_GGML && is_ggml_metal_noise(text)) {
    // The sinks recognise the probe by its text; keep it whole.
    TAVIK_LOG(mapped, target, "{}", text);
    return;
  }
  const std::string_view message = without_line_end(text);
  if (message.empty()) return;
  TAVIK_LOG(mapped, target, "{}", message);
}

void forward_native_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    // whisper_log_set also points ggml at the callback it is given, so
    // ggml's own target is set second.
    whisper_log_set(&whisper_callback, nullptr);
    ggml_log_set(&ggml_callback, nullptr);
  });
}

}  // namespace tavik::foundation
