/*
 * Turns the model library's log fragments into whole lines on standard error, next to the worker's
 * own. The callback collects text until a line feed, and end_line then decides by level and by
 * g_serving whether the line is shown. The first error is kept separately, so it can be asked for
 * after a failed load.
 */
#include "worker_log.h"

#include <ggml.h>
#include <llama.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tavik::llm_worker {

namespace {

// Guards the pending line, its level and the first error; g_serving is atomic because it is set
// without this lock.
std::mutex g_mutex;
std::string g_pending;  // a line the library has not ended yet
ggml_log_level g_pending_level = GGML_LOG_LEVEL_NONE;
std::string g_first_error;
std::atomic<bool> g_serving{false};

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// Under g_mutex.
void end_line() {
  const bool kept = g_pending_level == GGML_LOG_LEVEL_WARN || g_pending_level == GGML_LOG_LEVEL_ERROR;
  // Kept before the g_serving test, so an error is remembered even when its line is not shown.
  if (g_pending_level == GGML_LOG_LEVEL_ERROR && g_first_error.empty()) g_first_error = g_pending;
  if (kept && !g_pending.empty() && !g_serving.load()) write_all("tavik-llm: llama: " + g_pending + "\n");
  g_pending.clear();
}

void library_callback(ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  try {
    std::lock_guard lock(g_mutex);
    // A continuation keeps the level of the line it continues.
    if (level != GGML_LOG_LEVEL_CONT) {
      // A new level means a new message, so an unfinished line is closed first, under its own
      // level.
      if (!g_pending.empty()) end_line();
      g_pending_level = level;
    }
    for (std::string_view rest(text); !rest.empty();) {
      const auto newline = rest.find('\n');
      g_pending.append(rest.substr(0, newline));
      if (newline == std::string_view::npos) break;
      end_line();
      rest.remove_prefix(newline + 1);
    }
  } catch (...) {
    // A line that cannot be kept is dropped; the caller is C code.
  }
}

}  // namespace

void log_line(std::string_view text) { write_all("tavik-llm: " + std::string(text) + "\n"); }

void route_library_log() { llama_log_set(library_callback, nullptr); }

void library_log_serving() { g_serving = true; }

std::string library_error() {
  std::lock_guard lock(g_mutex);
  return g_first_error;
}

}  // namespace tavik::llm_worker
