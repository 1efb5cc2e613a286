#include "tavik/sync/testing/trickled_bodies.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tavik::sync::hostile {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

// After a connection that never got its head out, the next one opens this
// much later, so that a server that refuses at once is not met with a
// flood here.
constexpr auto REFUSED_GAP = std::chrono::milliseconds(20);

// The context outlives the io_context, whose end destroys the connections
// still under way.
struct TrickleShared {
  asio::ssl::context tls{asio::ssl::context::tls_client};
  asio::io_context io;
  asio::ip::address target;
  std::uint16_t port = 0;
  TrickleShape shape;
  std::atomic<std::size_t>* heads = nullptr;
  std::atomic<std::size_t>* bytes = nullptr;
};

asio::awaitable<void> pause(TrickleShared& shared, Clock::duration wait) {
  asio::steady_timer timer(shared.io, wait);
  error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// One connection: true when its head went out.
asio::awaitable<bool> trickle_once(TrickleShared& shared, const std::string& source) {
  asio::ssl::stream<asio::ip::tcp::socket> stream(shared.io, shared.tls);
  auto& socket = stream.lowest_layer();
  error_code error;
  socket.open(shared.target.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), error);
  if (!error) {
    const int on = 1;
    // Many short connections from one address: the port is picked at
    // connect, not held from bind.
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    socket.bind({asio::ip::make_address(source), 0}, error);
  }
  const asio::ip::tcp::endpoint server(shared.target, shared.port);
  if (!error) co_await socket.async_connect(server, asio::redirect_error(asio::use_awaitable, error));
  if (!error) {
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  }
  if (!error) {
    const auto head = asio::buffer(shared.shape.head);
    co_await asio::async_write(stream, head, asio::redirect_error(asio::use_awaitable, error));
  }
  if (error) co_return false;
  ++*shared.heads;
  const auto close_at = Clock::now() + shared.shape.hold;
  const std::string piece(shared.shape.piece, 'x');
  while (Clock::now() < close_at) {
    const Clock::duration wait = std::min<Clock::duration>(shared.shape.pace, close_at - Clock::now());
    co_await pause(shared, wait);
    if (Clock::now() >= close_at) break;
    const auto out = asio::buffer(piece);
    co_await asio::async_write(stream, out, asio::redirect_error(asio::use_awaitable, error));
    // The server ended the connection.
    if (error) break;
    *shared.bytes += piece.size();
  }
  socket.close(error);
  co_return true;
}

asio::awaitable<void> trickle_from(TrickleShared& shared, std::string source) {
  // (Results are kept in variables, never awaited inside a condition or
  // beside temporaries: with this compiler such frames are not safe.)
  for (;;) {
    const bool sent = co_await trickle_once(shared, source);
    if (sent) continue;
    const Clock::duration gap = REFUSED_GAP;
    co_await pause(shared, gap);
  }
}

}  // namespace

std::string head_declaring(std::string_view method, std::string_view target, std::uint64_t length) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: desk\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TrickledBodies::TrickledBodies(std::uint16_t port, std::vector<std::string> sources, TrickleShape shape,
                               std::string target)
    : m_thread([this, port, sources = std::move(sources), shape = std::move(shape),
                target = std::move(target)](std::stop_token stop) {
        TrickleShared shared;
        shared.target = asio::ip::make_address(target);
        shared.tls.set_verify_mode(asio::ssl::verify_none);
        shared.port = port;
        shared.shape = shape;
        shared.heads = &m_heads;
        shared.bytes = &m_bytes;
        for (const std::string& source : sources) asio::co_spawn(shared.io, trickle_from(shared, source), asio::detached);
        std::stop_callback calm(stop, [&] { shared.io.stop(); });
        shared.io.run();
      }) {}

TrickledBodies::~TrickledBodies() = default;

}  // namespace tavik::sync::hostile
