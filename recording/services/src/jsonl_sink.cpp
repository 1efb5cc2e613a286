#include "tavik/recorder_services/jsonl_sink.h"

#include <fmt/format.h>

#include <system_error>

#include "line_queue.h"
#include "tavik/base/thread_name.h"
#include "tavik/session_store/session_files.h"

namespace tavik::recorder_services {

class SinkAccess {
 public:
  static JsonlSinkHandle make() { return JsonlSinkHandle(new JsonlSink()); }
  static std::shared_ptr<detail::LineQueue>& queue(JsonlSink& sink) { return sink.m_queue; }
  static const std::shared_ptr<detail::LineQueue>& queue(const JsonlSink& sink) { return sink.m_queue; }
  static std::atomic<std::uint64_t>& dropped(const JsonlSink& sink) { return sink.m_dropped; }
  static std::jthread& writer(JsonlSink& sink) { return sink.m_writer; }
};

namespace {

// The writer loop: every queued line goes to the file as it comes, with no
// batching; the first failed append ends the loop without a word (the
// file keeps every earlier line).
void write_lines(detail::LineQueue& queue, session_store::LineFileWriter& appender) {
  while (auto line = queue.pop_wait()) {
    if (!sealfile::append_sealed_line(appender, *line)) break;
  }
  queue.consumer_gone();
}

}  // namespace

JsonlSink::~JsonlSink() {
  // The queue closes first, so the writer drains what is queued and ends.
  if (m_queue) m_queue->close();
  if (m_writer.joinable()) m_writer.join();
}

base::IoResult<JsonlSinkHandle> spawn_jsonl_writer(const std::filesystem::path& path, std::string thread_name) {
  auto appender = session_store::open_line_file_for_append(path);
  if (!appender) return std::unexpected(std::move(appender).error());

  JsonlSinkHandle sink = SinkAccess::make();
  auto queue = std::make_shared<detail::LineQueue>(JSONL_QUEUE_LINES);
  try {
    SinkAccess::writer(*sink) = base::start_named_thread(
        std::move(thread_name),
        [queue, appender = std::make_shared<session_store::LineFileWriter>(std::move(*appender))](std::stop_token) {
          write_lines(*queue, *appender);
        });
  } catch (const std::system_error& e) {
    // The appender went with the closure that never ran: the file is closed.
    return std::unexpected(base::IoError::custom(std::errc::resource_unavailable_try_again,
                                                 fmt::format("spawn line writer thread: {}", e.what())));
  }
  SinkAccess::queue(*sink) = std::move(queue);
  return sink;
}

JsonlSinkHandle disabled_sink() { return SinkAccess::make(); }

void send_jsonl_line(const JsonlSink& sink, std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const auto& queue = SinkAccess::queue(sink);
  if (!queue) return;
  if (queue->try_push(std::move(line)) == detail::LineQueue::Push::Full) {
    SinkAccess::dropped(sink).fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace tavik::recorder_services
