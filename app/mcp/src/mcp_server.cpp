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
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

#include "log_targets.h"
#include "mcp_server_impl.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/platform/descriptor_reserve.h"

namespace tavik::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// How long the accept loop waits after an accept failed for lack of
// descriptors: doubling from the first to the last while it keeps failing.
constexpr auto FIRST_ACCEPT_PAUSE = std::chrono::milliseconds(10);
constexpr auto LONGEST_ACCEPT_PAUSE = std::chrono::seconds(1);
// A newcomer for whom no connection can make way is told so, while at most
// this many are being told at once (each for at most BUSY_LINGER, the
// answer written and what the client still sends drained); beyond that it
// is closed without an answer.
constexpr std::size_t MAX_BUSY_ANSWERS_AT_ONCE = 16;
constexpr auto BUSY_LINGER = std::chrono::seconds(2);
constexpr std::string_view BUSY_TEXT = "busy: every connection is serving a request; try again shortly";

const std::string& busy_answer() {
  static const std::string answer = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      BUSY_TEXT.size(), BUSY_TEXT);
  return answer;
}

}  // namespace

void McpServer::Impl::begin_stop() {
  if (stopping) return;
  stopping = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  connections.close_idle();
  for (const auto& stream : told_busy_streams) stream->close();
  first_bytes_deadline.cancel();
  room_log.close();
  note_counts();
}

void McpServer::Impl::note_counts() {
  const std::size_t open = connections.size();
  open_count = open;
  most_open = std::max(most_open.load(), open);
  most_from_one_address = std::max(most_from_one_address.load(), connections.most_from_one_peer());
  most_without_token = std::max(most_without_token.load(), connections.unproven());
}

// Waits before the next accept when the process has no descriptor (or no
// memory) for it: the waiting connection would fail again at once.
asio::awaitable<void> McpServer::Impl::pause_accepting(int code, std::chrono::milliseconds& pause) {
  room_log.note(RoomState::OutOfDescriptors, os_error_text(std::error_code(code, std::system_category())));
  // What a connection without the token holds goes back to the rest of the
  // application.
  connections.close_longest_waiting_unproven(std::chrono::steady_clock::now());
  note_counts();
  if (options.on_accept_pause) options.on_accept_pause(pause);
  asio::steady_timer timer(io, pause);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  pause = std::min<std::chrono::milliseconds>(pause * 2, LONGEST_ACCEPT_PAUSE);
}

// Whether the newcomer from `peer` on `fd` may stay: it must leave the
// descriptors in reserve to the rest of the application, and find room.
bool McpServer::Impl::admit(int fd, std::uint32_t peer) {
  if (platform::in_descriptor_reserve(fd, MCP_DESCRIPTOR_RESERVE)) {
    ++closed_at_accept;
    ::close(fd);
    return false;
  }
  switch (connections.make_room(peer, std::chrono::steady_clock::now())) {
    case Room::Made:
      return true;
    case Room::StrangerMadeWay:
      room_log.note(RoomState::StrangersFull);
      return true;
    case Room::MadeWayWhenFull:
      room_log.note(RoomState::Full);
      return true;
    case Room::None:
      break;
  }
  room_log.note(RoomState::Busy);
  refuse(fd);
  return false;
}

void McpServer::Impl::refuse(int fd) {
  if (told_busy_streams.size() >= MAX_BUSY_ANSWERS_AT_ONCE) {
    ++closed_at_accept;
    ::close(fd);
    return;
  }
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.assign(tcp::v4(), fd, error);
  if (error) {
    ++closed_at_accept;
    ::close(fd);
    return;
  }
  ++answered_busy;
  told_busy_streams.push_front(std::make_shared<beast::tcp_stream>(std::move(socket)));
  asio::co_spawn(io, answer_busy(told_busy_streams.front()), asio::detached);
}

// The answer goes before the request is read: the client reads it once it
// has sent its request, which is drained meanwhile so that closing does not
// reset the connection under the answer.
asio::awaitable<void> McpServer::Impl::answer_busy(std::shared_ptr<beast::tcp_stream> stream) {
  boost::system::error_code error;
  stream->expires_after(BUSY_LINGER);
  co_await asio::async_write(*stream, asio::buffer(busy_answer()), asio::redirect_error(asio::use_awaitable, error));
  if (!error) co_await drain(*stream, BUSY_LINGER);
  stream->close();
  told_busy_streams.remove(stream);
}

asio::awaitable<void> McpServer::Impl::accept_loop() {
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
    // Descriptors are back: a later shortage starts again at the shortest
    // wait.
    pause = FIRST_ACCEPT_PAUSE;
    const std::uint32_t peer = ntohl(address.sin_addr.s_addr);
    if (!admit(fd, peer)) {
      note_counts();
      continue;
    }
    tcp::socket socket(io);
    socket.assign(tcp::v4(), fd, error);
    if (error) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<McpConnection>(std::move(socket), peer, std::chrono::steady_clock::now());
    connections.add(connection);
    note_counts();
    wait_for_first_bytes(std::move(connection));
  }
}

McpServer::McpServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::expected<std::unique_ptr<McpServer>, std::string> McpServer::start(LoopbackListener listener,
                                                                       McpServerOptions options) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected("mcp: set_nonblocking: " + os_error_text(std::error_code(errno, std::system_category())));
  }
  auto impl = std::make_unique<Impl>(std::move(options));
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
          .most_from_one_address = m_impl->most_from_one_address,
          .most_without_token = m_impl->most_without_token,
          .answered_busy = m_impl->answered_busy,
          .closed_at_accept = m_impl->closed_at_accept,
          .served = m_impl->served,
          .proven_before_head_whole = m_impl->proven_before_head_whole};
}
std::size_t McpServer::tools_running() const { return m_impl->pool->running(); }
std::size_t McpServer::tools_waiting() const { return m_impl->pool->waiting(); }

}  // namespace tavik::mcp
