/*
 * Keeps the process's one list of sinks behind a reader-writer lock and passes each record to the
 * sinks that accept it. Installing or resetting takes the lock exclusively and updates the level
 * that log_enabled reads without locking.
 */
#include "tavik/base/log.h"

#include <mutex>
#include <shared_mutex>

namespace tavik::base {

namespace detail {
// 0: nothing installed, so every level is disabled.
std::atomic<int> g_max_level{0};
}  // namespace detail

namespace {

struct Logger {
  std::shared_mutex mutex;
  bool installed = false;
  std::vector<std::shared_ptr<LogSink>> sinks;
};

Logger& logger() {
  static Logger instance;
  return instance;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "TRACE";
}

bool install_logger(std::vector<std::shared_ptr<LogSink>> sinks, std::string* error) {
  Logger& log = logger();
  std::unique_lock lock(log.mutex);
  if (log.installed) {
    if (error != nullptr) *error = "a logger is already installed";
    return false;
  }
  // Stays 0 for an empty list, which leaves every level off although the logger counts as
  // installed.
  int max_level = 0;
  for (const auto& sink : sinks) {
    max_level = std::max(max_level, static_cast<int>(sink->max_level()));
  }
  log.sinks = std::move(sinks);
  log.installed = true;
  detail::g_max_level.store(max_level, std::memory_order_relaxed);
  return true;
}

void reset_logger_for_tests() {
  Logger& log = logger();
  std::unique_lock lock(log.mutex);
  log.sinks.clear();
  log.installed = false;
  detail::g_max_level.store(0, std::memory_order_relaxed);
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  Logger& log = logger();
  // Shared, so several threads can be inside a sink's write at once. A sink must not log from its
  // own write: that would lock the mutex again on the same thread, which std::shared_mutex does
  // not allow.
  std::shared_lock lock(log.mutex);
  const LogRecord record{level, target, message};
  for (const auto& sink : log.sinks) {
    if (sink->accepts(level, target)) sink->write(record);
  }
}

}  // namespace tavik::base
