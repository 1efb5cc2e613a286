/*
 * Runs the request loop of the worker: lines are cut from the input descriptor, parsed into
 * requests, answered one at a time by the model session, and written back as one JSON line each.
 * LineReader keeps the bytes between reads, read_request separates usable requests from refusals,
 * and Server holds the session and the ids it has seen. Failures travel as the error of a
 * WorkerReply, so the loop itself ends only when input ends or a reply cannot be written.
 */
#include "serve_loop.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "model_session.h"
#include "tavik/base/utf8.h"
#include "tavik/json/json.h"
#include "tavik/llm_worker/schema_grammar.h"
#include "worker_log.h"

namespace tavik::llm_worker {

namespace {

using summarize::WorkerReply;
using summarize::WorkerRequest;

// write() may take fewer bytes than offered, so the written part is cut off the front and the rest
// is tried again; a call interrupted by a signal is repeated. False means that part of the reply
// may already be out.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Lines of a file descriptor, the line feed (and a carriage return before
// it) removed.
class LineReader {
 public:
  explicit LineReader(int fd) : m_fd(fd) {}
  // Bytes after a line feed stay in m_pending for the next call. With "a\r\nb" and then the end of
  // input, the calls return "a", "b" and nullopt. A read error counts as the end of input.
  std::optional<std::string> next() {
    for (;;) {
      if (const auto end = m_pending.find('\n'); end != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (m_pending.empty()) return std::nullopt;
        // The exchange empties m_pending, so the unterminated last line is returned once and the
        // next call can report the end.
        return std::exchange(m_pending, std::string());
      }
      m_pending.append(m_buffer.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  int m_fd;
  std::string m_pending;
  std::array<char, 8192> m_buffer{};
};

// The request of one line, or the reply that refuses it.
std::expected<WorkerRequest, WorkerReply> read_request(std::string_view line) {
  auto request = json::read<WorkerRequest>(line);
  if (request) return std::move(*request);
  // The second parse runs only after a failed read: it tells text that is not JSON from JSON of
  // the wrong shape, and from the latter the id can still be recovered.
  auto value = json::parse(line);
  WorkerReply refusal;
  if (!value) {
    refusal.error = "the request is not JSON: " + value.error().to_string();
    return std::unexpected(std::move(refusal));
  }
  if (const json::Value* id = value->find("id"); id != nullptr && id->is_string()) refusal.id = id->as_string();
  refusal.error = "the request cannot be read: " + request.error().to_string();
  return std::unexpected(std::move(refusal));
}

class Server {
 public:
  // A failed load does not stop construction: either m_session is set, or m_load_error holds the
  // reason that answer() gives to each readable request with a new id.
  explicit Server(const ServeOptions& options) {
    auto opened = ModelSession::open(options.model, options.context_tokens);
    if (opened) {
      m_session = std::move(*opened);
    } else {
      m_load_error = opened.error();
      log_line(m_load_error);
    }
  }

  WorkerReply answer(std::string_view line) {
    const auto start = std::chrono::steady_clock::now();
    auto request = read_request(line);
    if (!request) return std::move(request).error();
    WorkerReply reply;
    reply.id = request->id;
    // The id is recorded before the later checks, so a request that then fails on the model or its
    // schema also uses up its id. Lines refused by read_request do not get here and record
    // nothing.
    if (!m_answered.insert(request->id).second) {
      reply.error = fmt::format("the request id {} was answered before", request->id);
      return reply;
    }
    if (!m_session) {
      reply.error = m_load_error;
      return reply;
    }
    std::optional<std::string> grammar;
    if (request->schema) {
      auto written = schema_grammar(*request->schema);
      if (!written) {
        reply.error = "the answer's schema cannot be followed: " + written.error();
        return reply;
      }
      grammar = std::move(*written);
    }
    // The session gets a pointer into the local grammar, which outlives the call; null means the
    // answer is not bound to a schema.
    auto answered = m_session->answer(request->system, request->messages, grammar ? &*grammar : nullptr,
                                      request->max_tokens);
    reply.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answered) {
      reply.error = answered.error();
      return reply;
    }
    reply.text = std::move(answered->text);
    reply.prompt_tokens = answered->prompt_tokens;
    reply.completion_tokens = answered->completion_tokens;
    return reply;
  }

 private:
  std::unique_ptr<ModelSession> m_session;
  std::string m_load_error;
  std::set<std::string> m_answered;
};

}  // namespace

int serve(const ServeOptions& options, int input, int output) {
  // The model loads in this constructor, before library_log_serving(), so the library's warnings
  // about the load can still be passed on.
  Server server(options);
  // From here on the library's lines could hold prompt text.
  library_log_serving();
  LineReader lines(input);
  while (auto line = lines.next()) {
    WorkerReply reply = server.answer(*line);
    // An error may name a file whose name is not UTF-8; the answer's text
    // is made UTF-8 where it is decoded.
    if (reply.error) reply.error = base::utf8_lossy(*reply.error);
    auto text = json::write(reply);
    if (!text || !write_all(output, *text + "\n")) return 0;
  }
  return 0;
}

}  // namespace tavik::llm_worker
