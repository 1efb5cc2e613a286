#pragma once
// One running worker process: its standard input, a line channel fed by the
// standard-output reader thread, and a standard-error reader that passes the
// worker's own log lines to our log. Destroying it kills the process and
// waits for it (at most stop_wait, then it is reaped in the background).
//
// Thread contract: send_line and next_line are used under the caller's pipe
// lock; kill may come from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <memory>
#include <optional>
#include <string_view>

#include <variant>
#include <vector>

#include "tavik/base/bounded_thread.h"
#include "tavik/base/log.h"

namespace tavik::summarize::detail {

// The unbounded channel between the stdout reader and the exchange.
class LineChannel {
 public:
  struct ReadError {
    std::string text;
  };
  struct Closed {};
  struct TimedOut {};
  using Item = std::variant<std::string, ReadError, Closed, TimedOut>;

  void push(std::variant<std::string, ReadError> item);
  void close();
  Item pop_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::variant<std::string, ReadError>> m_items;
  bool m_closed = false;
};

class WorkerProcess {
 public:
  // Starts `program` with `args`; the error is the system's text.
  static std::expected<std::unique_ptr<WorkerProcess>, std::string> spawn(const std::filesystem::path& program,
                                                                         const std::vector<std::string>& args,
                                                                         std::chrono::milliseconds stop_wait);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Writes all of `bytes`; the error is the system's text.
  std::expected<void, std::string> write_all(std::string_view bytes);
  LineChannel& lines() { return *m_lines; }
  void kill();
  int pid() const { return m_pid; }

 private:
  WorkerProcess() = default;

  int m_pid = -1;
  int m_stdin = -1;
  std::chrono::milliseconds m_stop_wait{};
  // Shared with the reader threads, which may outlive this object when a
  // killed worker left its pipes open in a child of its own.
  std::shared_ptr<LineChannel> m_lines = std::make_shared<LineChannel>();
  base::BoundedThread m_stdout_reader;
  base::BoundedThread m_stderr_reader;
};

// The longest worker log line that reaches our log, in bytes.
inline constexpr std::size_t WORKER_LOG_LINE_LIMIT = 500;

// How one standard-error line reaches the log: the worker's own
// "tavik-llm:" lines at INFO, any other line (a library's) at DEBUG, each
// cut to the limit on a character boundary.
struct WorkerLogLine {
  base::LogLevel level;
  std::string text;
};
WorkerLogLine worker_log_line(std::string_view line);

}  // namespace tavik::summarize::detail
