#include "tavik/mcp/mcp_server.h"

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <optional>
#include <thread>

#include "log_targets.h"
#include "mcp_connections.h"
#include "request_body.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/foundation/request_head_errors.h"
#include "tavik/foundation/request_head_rules.h"
#include "tavik/mcp/jsonrpc.h"
#include "tavik/platform/descriptor_reserve.h"
#include "tool_pool.h"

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
// How long the accept loop waits after an accept failed for lack of
// descriptors: doubling from the first to the last while it keeps failing.
constexpr auto FIRST_ACCEPT_PAUSE = std::chrono::milliseconds(10);
constexpr auto LONGEST_ACCEPT_PAUSE = std::chrono::seconds(1);

std::optional<std::string_view> header_of(const http::request_header<>& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

// The outcome of the JSON-RPC work, handed from the pool to the server's
// thread.
struct WorkOutcome {
  std::optional<std::string> reply;
  std::optional<std::string> failure;  // the work failed: its description
};

struct Answer {
  unsigned status = 200;
  std::string_view content_type;  // none when empty
  std::string body;
};

}  // namespace

struct McpServer::Impl {
  McpServerOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  McpConnections connections{MAX_MCP_CONNECTIONS, MAX_MCP_CONNECTIONS_PER_ADDRESS};
  bool stopping = false;
  std::atomic<bool> ended{false};
  // What the connections came to, for tests.
  std::atomic<std::size_t> open_count{0};
  std::atomic<std::size_t> most_open{0};
  std::atomic<std::size_t> most_from_one_address{0};
  // Each said once while it lasts: the server full, the process out of
  // descriptors.
  bool told_full = false;
  bool told_out_of_resources = false;
  // Declared after the io_context: destroyed (its jobs finished) first.
  std::unique_ptr<ToolPool> pool;
  std::jthread thread;

  void begin_stop() {
    if (stopping) return;
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    connections.close_idle();
    note_counts();
  }

  void note_counts() {
    const std::size_t open = connections.size();
    open_count = open;
    most_open = std::max(most_open.load(), open);
    most_from_one_address = std::max(most_from_one_address.load(), connections.most_from_one_peer());
  }

  // Waits before the next accept when the process has no descriptor (or
  // no memory) for it: the waiting connection would fail again at once.
  asio::awaitable<void> pause_accepting(int code, std::chrono::milliseconds& pause) {
    if (!told_out_of_resources) {
      TAVIK_LOG_WARN(log_target::SERVER, "mcp: cannot accept: {}; trying again more slowly",
                     os_error_text(std::error_code(code, std::system_category())));
      told_out_of_resources = true;
    }
    // What a connection without the token holds goes back to the rest of
    // the application.
    connections.close_longest_waiting_unproven();
    note_counts();
    asio::steady_timer timer(io, pause);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    pause = std::min<std::chrono::milliseconds>(pause * 2, LONGEST_ACCEPT_PAUSE);
  }

  // Whether the newcomer from `peer` on `fd` may stay: it must leave the
  // descriptors in reserve to the rest of the application, and find room.
  bool admit(int fd, std::uint32_t peer) {
    if (platform::in_descriptor_reserve(fd, MCP_DESCRIPTOR_RESERVE)) return false;
    if (connections.size() < MAX_MCP_CONNECTIONS) {
      told_full = false;
    } else if (!told_full) {
      TAVIK_LOG_WARN(log_target::SERVER, "mcp: {} connections are open; those without the token make way",
                     MAX_MCP_CONNECTIONS);
      told_full = true;
    }
    return connections.make_room(peer);
  }

  asio::awaitable<void> accept_loop() {
    std::chrono::milliseconds pause = FIRST_ACCEPT_PAUSE;
    for (;;) {
      boost::system::error_code error;
      co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
      if (stopping) co_return;
      if (error) {
        TAVIK_LOG_WARN(log_target::SERVER, "mcp: server error: {}", error.message());
        begin_stop();
        co_return;
      }
      // Close-on-exec in the same call: no helper process the application
      // starts may inherit a connection.
      sockaddr_in address{};
      socklen_t length = sizeof address;
      const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int code = errno;
        if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
          co_await pause_accepting(code, pause);
          continue;
        }
        // Gone before it was taken, or taken by a second waiter.
        if (code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED || code == EINTR || code == EPROTO) continue;
        TAVIK_LOG_WARN(log_target::SERVER, "mcp: server error: {}",
                       os_error_text(std::error_code(code, std::system_category())));
        begin_stop();
        co_return;
      }
      pause = FIRST_ACCEPT_PAUSE;
      told_out_of_resources = false;
      const std::uint32_t peer = ntohl(address.sin_addr.s_addr);
      if (!admit(fd, peer)) {
        ::close(fd);
        note_counts();
        continue;
      }
      tcp::socket socket(io);
      socket.assign(tcp::v4(), fd, error);
      if (error) {
        ::close(fd);
        continue;
      }
      auto connection = std::make_shared<McpConnection>(std::move(socket), peer);
      connections.add(connection);
      note_counts();
      asio::co_spawn(io, serve(connection), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<McpConnection> connection) {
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
  asio::awaitable<WorkOutcome> run_work(std::string body) {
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
  asio::awaitable<void> write_answer(beast::tcp_stream& stream, unsigned version, bool keep_alive, Answer answer) {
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
  asio::awaitable<void> drain(beast::tcp_stream& stream) {
    boost::system::error_code error;
    stream.socket().shutdown(tcp::socket::shutdown_send, error);
    std::array<char, 16 * 1024> sink{};
    std::size_t dropped = 0;
    const auto deadline = std::chrono::steady_clock::now() + options.request_deadline;
    stream.expires_at(deadline);
    while (dropped < DRAIN_LIMIT_BYTES && std::chrono::steady_clock::now() < deadline) {
      const std::size_t read =
          co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      dropped += read;
    }
  }

  // Answers a request refused before its body was read, then drains.
  asio::awaitable<void> refuse_early(beast::tcp_stream& stream, unsigned version, Answer answer) {
    co_await write_answer(stream, version, false, std::move(answer));
    co_await drain(stream);
  }

  asio::awaitable<void> serve_requests(McpConnection& connection) {
    beast::tcp_stream& stream = connection.stream;
    beast::flat_buffer buffer;
    for (;;) {
      if (stopping) co_return;
      http::request_parser<http::string_body> parser;
      parser.header_limit(foundation::REQUEST_HEAD_LIMIT_BYTES);
      parser.body_limit(MAX_REQUEST_BODY_BYTES);
      connection.idle = true;
      connection.waiting_since = std::chrono::steady_clock::now();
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
        connection.proven = true;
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
};

McpServer::McpServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::expected<std::unique_ptr<McpServer>, std::string> McpServer::start(LoopbackListener listener,
                                                                       McpServerOptions options) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected("mcp: set_nonblocking: " + os_error_text(std::error_code(errno, std::system_category())));
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->pool = std::make_unique<ToolPool>(impl->options.tool_threads);
  boost::system::error_code error;
  impl->acceptor.assign(tcp::v4(), listener.fd(), error);
  if (error) {
    // The server task would end at once: the caller sees it ended.
    TAVIK_LOG_WARN(log_target::SERVER, "mcp: listener conversion failed: {}", error.message());
    impl->ended = true;
    return std::unique_ptr<McpServer>(new McpServer(std::move(impl)));
  }
  listener.release();
  std::unique_ptr<McpServer> server(new McpServer(std::move(impl)));
  Impl& running = *server->m_impl;
  asio::co_spawn(running.io, running.accept_loop(), asio::detached);
  TAVIK_LOG_INFO(log_target::SERVER, "mcp: listening on http://127.0.0.1:{}/mcp", running.options.port);
  running.thread = base::start_named_thread("tavik-mcp", [&running](std::stop_token) {
    try {
      running.io.run();
    } catch (const std::exception& e) {
      TAVIK_LOG_WARN(log_target::SERVER, "mcp: server error: {}", e.what());
    }
    TAVIK_LOG_INFO(log_target::SERVER, "mcp: stopped");
    running.ended = true;
  });
  return server;
}

McpServer::~McpServer() {
  stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
  // A server whose thread ended early may still have work posted to it.
  m_impl->io.stop();
}

void McpServer::stop() {
  asio::post(m_impl->io, [impl = m_impl.get()] { impl->begin_stop(); });
}

bool McpServer::ended() const { return m_impl->ended; }
McpConnectionCounts McpServer::connection_counts() const {
  return {.open = m_impl->open_count,
          .most_open = m_impl->most_open,
          .most_from_one_address = m_impl->most_from_one_address};
}
std::size_t McpServer::tools_running() const { return m_impl->pool->running(); }
std::size_t McpServer::tools_waiting() const { return m_impl->pool->waiting(); }

}  // namespace tavik::mcp
