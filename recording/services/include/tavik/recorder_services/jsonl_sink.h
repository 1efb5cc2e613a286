#pragma once
// The writer of a recording's JSON-lines files (telemetry.jsonl,
// metrics.jsonl). Many threads produce lines at once, among them the
// capture-adjacent recorder paths and the recognition tasks, and none of
// them may ever wait for the disk. A JsonlSink therefore puts each line on
// a bounded lock-free queue (room for 8192 lines) and one writer thread of
// its own appends the lines to the file as they arrive, sealed in a sealed
// session folder and plain elsewhere. A line that finds the queue full is
// lost and counted; nothing ever waits for room.
//
// A sink is shared by reference counting among its producers
// (std::shared_ptr). When the last holder lets go, the queue closes, every
// line already queued is written, and the writer thread ends and is
// joined. A write error stops the writer for good, silently: the file
// keeps every line written before it, and later lines are lost uncounted.
//
// Thread contract: send_jsonl_line and dropped() from any thread; the file
// is touched only by the writer thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tavik/base/io_error.h"

namespace tavik::recorder_services {

// Room of the line queue.
inline constexpr std::size_t JSONL_QUEUE_LINES = 8192;

namespace detail {
class LineQueue;
}

class JsonlSink {
 public:
  ~JsonlSink();
  JsonlSink(const JsonlSink&) = delete;
  JsonlSink& operator=(const JsonlSink&) = delete;

  // Lines discarded because the queue was full.
  std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }
  // False for a disabled sink: producers may skip building their lines.
  bool enabled() const { return m_queue != nullptr; }

 private:
  friend class SinkAccess;
  JsonlSink() = default;

  std::shared_ptr<detail::LineQueue> m_queue;  // none for a disabled sink
  mutable std::atomic<std::uint64_t> m_dropped{0};
  std::jthread m_writer;
};

using JsonlSinkHandle = std::shared_ptr<JsonlSink>;

// Opens the line file for appending (created when missing; a sealed line
// file in a session folder) and starts its writer thread under
// `thread_name`. Errors: the file's, or the operating system's when the
// thread cannot be started (the file is closed again).
base::IoResult<JsonlSinkHandle> spawn_jsonl_writer(const std::filesystem::path& path, std::string thread_name);

// A sink that writes nothing and counts nothing: what callers use when the
// file cannot be opened or the feature is off.
JsonlSinkHandle disabled_sink();

// Hands a line (without its terminator; one trailing line feed is removed)
// to the sink. Never blocks and never fails: a full queue loses the line
// and counts it; a disabled sink or a writer stopped after an error loses
// it uncounted.
void send_jsonl_line(const JsonlSink& sink, std::string line);

}  // namespace tavik::recorder_services
