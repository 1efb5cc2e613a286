// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <array>
#include <exception>

#include "log_targets.h"
#include "mcp_server_impl.h"
#include "request_body.h"
#include "tavik/base/log.h"
#include "tavik/foundation/request_head_errors.h"
#include "tavik/foundation/request_head_rules.h"
#include "tavik/mcp/jsonrpc.h"

namespace tavik::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view TEXT_PLAIN = "text/plain; charset=utf-8";
// After an early refusal, what the client still sends is read and dropped
// for at most this many bytes, so the answer is not lost to a reset.
constexpr std::size_t DRAIN_LIMIT_BYTES = 4 * 1024 * 1024;

std::optional<std::string_view> header_of(const http::request_header<>& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

}  // namespace

asio::awaitable<void> McpServer::Impl::serve(std::shared_ptr<McpConnection> connection) {
  try {
    co_await serve_requests(*connection);
  } catch (const std::exception&) {
    // A client that hangs up or runs out of time ends its connection.
  }
  boost::system::error_code ignored;
  connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  connection->stream.close();
  connections.remove(connection);
  note_counts();
}

// Runs the JSON-RPC work on the pool and waits for it here without
// holding the server's thread.
asio::awaitable<WorkOutcome> McpServer::Impl::run_work(std::string body) {
  struct Pending {
    explicit Pending(asio::io_context& io) : done(io, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;
    WorkOutcome outcome;
  };
  auto pending = std::make_shared<Pending>(io);
  pool->submit([pending, tools = options.tools, body = std::move(body), executor = io.get_executor()]() mutable {
    WorkOutcome outcome;
    try {
      outcome.reply = handle_jsonrpc_message(tools, body);
    } catch (const std::exception& e) {
      outcome.failure = e.what();
    } catch (...) {
      outcome.failure = "unknown failure";
    }
    asio::post(executor, [pending, outcome = std::move(outcome)]() mutable {
      pending->outcome = std::move(outcome);
      pending->done.cancel();
    });
  });
  boost::system::error_code ignored;
  co_await pending->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return std::move(pending->outcome);
}

// GCC 12 destroys a temporary in a co_await expression twice: every
// answer is a named variable handed over here.
asio::awaitable<void> McpServer::Impl::write_answer(beast::tcp_stream& stream, unsigned version, bool keep_alive, Answer answer) {
  http::response<http::string_body> response(static_cast<http::status>(answer.status), version);
  if (!answer.content_type.empty()) {
    response.set(http::field::content_type, beast::string_view(answer.content_type.data(), answer.content_type.size()));
  }
  response.body() = answer.body;
  response.keep_alive(keep_alive);
  response.prepare_payload();
  stream.expires_after(options.request_deadline);
  co_await http::async_write(stream, response, asio::use_awaitable);
}

// Reads and drops what the client still sends after an early refusal,
// until it stops, the deadline passes or the limit is reached. The
// deadline is checked here too: a stream's timer does not end reads that
// always find bytes waiting.
asio::awaitable<void> McpServer::Impl::drain(beast::tcp_stream& stream, std::chrono::milliseconds within) {
  boost::system::error_code error;
  stream.socket().shutdown(tcp::socket::shutdown_send, error);
  std::array<char, 16 * 1024> sink{};
  std::size_t dropped = 0;
  const auto deadline = std::chrono::steady_clock::now() + within;
  stream.expires_at(deadline);
  while (dropped < DRAIN_LIMIT_BYTES && std::chrono::steady_clock::now() < deadline) {
    const std::size_t read =
        co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    dropped += read;
  }
}

// Answers a request refused before its body was read, then drains.
asio::awaitable<void> McpServer::Impl::refuse_early(beast::tcp_stream& stream, unsigned version, Answer answer) {
  co_await write_answer(stream, version, false, std::move(answer));
  co_await drain(stream, options.request_deadline);
}

asio::awaitable<void> McpServer::Impl::serve_requests(McpConnection& connection) {
  beast::tcp_stream& stream = connection.stream;
  beast::flat_buffer& buffer = connection.buffer;
  for (bool first = true;; first = false) {
    if (stopping) co_return;
    http::request_parser<http::string_body> parser;
    parser.header_limit(foundation::REQUEST_HEAD_LIMIT_BYTES);
    parser.body_limit(MAX_REQUEST_BODY_BYTES);
    connection.idle = true;
    // The first request has waited since the connection was accepted.
    if (!first) {
      connection.waiting_since = std::chrono::steady_clock::now();
      connection.arriving_since.reset();
    }
    // The whole request, header and body, must arrive within the deadline.
    const auto deadline = connection.waiting_since + options.request_deadline;
    stream.expires_at(deadline);
    boost::system::error_code error;
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
    connection.idle = false;
    if (error == http::error::body_limit) {
      Answer too_large{413, TEXT_PLAIN, "Failed to buffer the request body: length limit exceeded"};
      co_await refuse_early(stream, 11, std::move(too_large));
      co_return;
    }
    // Where the body ends is unclear (a length beside a chunked coding,
    // or a length that does not read): nothing more is read.
    if (error == http::error::bad_transfer_encoding || error == http::error::bad_content_length) {
      Answer unclear{400, TEXT_PLAIN, "bad request: " + error.message()};
      co_await refuse_early(stream, 11, std::move(unclear));
      co_return;
    }
    if (foundation::is_malformed_request_head(error)) {
      Answer malformed{400, TEXT_PLAIN, "bad request: " + error.message()};
      co_await refuse_early(stream, 11, std::move(malformed));
      co_return;
    }
    if (error) co_return;
    const http::request_header<>& head = parser.get();
    const unsigned version = head.version();
    // Before the guard and the route: a body that could hide a second
    // request, or a Host the guard could read two ways.
    if (const auto fault = foundation::request_head_fault(version, head);
        fault != foundation::RequestHeadFault::None) {
      Answer unclear{400, TEXT_PLAIN, "bad request: " + std::string(foundation::request_head_fault_text(fault))};
      co_await refuse_early(stream, version, std::move(unclear));
      co_return;
    }
    std::string_view target(head.target().data(), head.target().size());
    target = target.substr(0, target.find('?'));

    Answer early;
    bool refused = true;
    if (target != "/mcp") {
      early = {404, {}, {}};
    } else if (head.method() != http::verb::post) {
      early = {405, {}, {}};
    } else if (!is_own_loopback_host(header_of(head, http::field::host), options.port)) {
      // A web page that rebound a name to this address: refused before
      // the token is looked at, and before its body is read.
      early = {403, TEXT_PLAIN, "forbidden: foreign Host"};
    } else if (!is_loopback_origin(header_of(head, http::field::origin))) {
      early = {403, TEXT_PLAIN, "forbidden: foreign Origin"};
    } else if (!bearer_token_matches(header_of(head, http::field::authorization), options.token)) {
      // Before the body: a client without the token gets no reading of
      // it, however it is framed or paced.
      early = {401, TEXT_PLAIN, "missing or wrong bearer token"};
    } else {
      refused = false;
      connections.prove(connection);
    }
    if (refused) {
      co_await refuse_early(stream, version, std::move(early));
      co_return;
    }

    const BodyRead body_read = co_await read_request_body(stream, buffer, parser, deadline);
    error = body_read.error;
    if (body_read.framing_too_long) {
      Answer too_long{400, TEXT_PLAIN,
                      fmt::format("Failed to buffer the request body: a chunk-size line or trailer section longer "
                                  "than {} bytes",
                                  foundation::REQUEST_HEAD_LIMIT_BYTES)};
      co_await refuse_early(stream, version, std::move(too_long));
      co_return;
    }
    if (error == http::error::body_limit) {
      Answer too_large{413, TEXT_PLAIN, "Failed to buffer the request body: length limit exceeded"};
      co_await refuse_early(stream, version, std::move(too_large));
      co_return;
    }
    if (error == beast::error::timeout || error == asio::error::operation_aborted) co_return;
    if (error) {
      Answer unreadable{400, TEXT_PLAIN, "Failed to buffer the request body: " + error.message()};
      co_await refuse_early(stream, version, std::move(unreadable));
      co_return;
    }
    http::request<http::string_body> request = parser.release();
    const bool keep_alive = request.keep_alive();
    // The tools may take long (a search); the deadline covers the request,
    // not the answer's making.
    stream.expires_never();
    std::string body = std::move(request.body());
    WorkOutcome outcome = co_await run_work(std::move(body));
    Answer answer;
    if (outcome.failure) {
      TAVIK_LOG_WARN(log_target::SERVER, "mcp: handler panic: {}", *outcome.failure);
      answer = {500, {}, {}};
    } else if (outcome.reply) {
      answer = {200, "application/json", std::move(*outcome.reply)};
    } else {
      answer = {202, {}, {}};
    }
    co_await write_answer(stream, version, keep_alive && !stopping, std::move(answer));
    if (!keep_alive) co_return;
  }
}

}  // namespace tavik::mcp
