#pragma once
// The process-wide logging facade every library logs through.
//
// Records carry a level, a target (the module path, for example
// "commands::settings") and a message. Outputs are sinks installed once at
// start-up; until then nothing is logged. A call at a level no sink wants
// returns before its message is formatted.
//
// Thread contract: every function may be called from any thread.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tavik::base {

// Most severe first; a larger value is more verbose.
enum class LogLevel : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view log_level_name(LogLevel level);

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view message;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // The most verbose level this sink may accept for any target; the facade
  // uses the maximum over all sinks as its cheap first filter.
  virtual LogLevel max_level() const = 0;
  // Whether this sink wants the record; called before write().
  virtual bool accepts(LogLevel level, std::string_view target) const = 0;
  // Writes one record. Each sink serialises its own writes.
  virtual void write(const LogRecord& record) = 0;
};

// Installs the process-wide outputs. Fails with a text when a logger is
// already installed; the existing one stays.
[[nodiscard]] bool install_logger(std::vector<std::shared_ptr<LogSink>> sinks, std::string* error);

// Removes the installed logger. For tests only: production installs once.
void reset_logger_for_tests();

namespace detail {
extern std::atomic<int> g_max_level;
}

// True when some installed sink could accept a record of this level.
inline bool log_enabled(LogLevel level) {
  return static_cast<int>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Hands a finished record to every sink that accepts it.
void log_write(LogLevel level, std::string_view target, std::string_view message);

}  // namespace tavik::base

// TAVIK_LOG(level, target, fmt-format, args...): the message is formatted
// only when the level is enabled.
#define TAVIK_LOG(level, target, ...)                                                   \
  do {                                                                                  \
    if (::tavik::base::log_enabled(level)) {                                            \
      ::tavik::base::log_write((level), (target), ::fmt::format(__VA_ARGS__));          \
    }                                                                                   \
  } while (0)

#define TAVIK_LOG_ERROR(target, ...) TAVIK_LOG(::tavik::base::LogLevel::Error, target, __VA_ARGS__)
#define TAVIK_LOG_WARN(target, ...) TAVIK_LOG(::tavik::base::LogLevel::Warn, target, __VA_ARGS__)
#define TAVIK_LOG_INFO(target, ...) TAVIK_LOG(::tavik::base::LogLevel::Info, target, __VA_ARGS__)
#define TAVIK_LOG_DEBUG(target, ...) TAVIK_LOG(::tavik::base::LogLevel::Debug, target, __VA_ARGS__)
#define TAVIK_LOG_TRACE(target, ...) TAVIK_LOG(::tavik::base::LogLevel::Trace, target, __VA_ARGS__)
