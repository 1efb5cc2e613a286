#include "tavik/library/media_server.h"

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "log_targets.h"
#include "media_request.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/crypto/random.h"

namespace tavik::library {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A kept-alive connection that sends no further request for this long is
// closed; the media player opens a new one when it needs more.
constexpr auto KEEP_ALIVE_IDLE = std::chrono::seconds(60);
// A client that stops reading the body it asked for is cut off after this.
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(60);
constexpr std::size_t CHUNK_BYTES = 64 * 1024;
constexpr std::size_t TOKEN_BYTES = 16;

std::string new_token() {
  const auto bytes = crypto::random_array<TOKEN_BYTES>();
  std::string token;
  for (const std::uint8_t byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

}  // namespace

struct MediaServer::Impl {
  // One client connection. Everything here is touched on the server's one
  // thread only.
  struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    // True while the connection waits for (the header of) a request; such
    // a connection is what may be closed to make room.
    bool waiting = true;
    Clock::time_point waiting_since = Clock::now();
  };

  MediaServerOptions options;
  std::string token = new_token();
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::list<std::shared_ptr<Connection>> connections;
  std::jthread thread;

  // Closes the connection that has waited longest for a request; false when
  // every connection is busy answering.
  bool close_longest_waiting() {
    std::shared_ptr<Connection> oldest;
    for (const auto& connection : connections) {
      if (connection->waiting && (!oldest || connection->waiting_since < oldest->waiting_since)) oldest = connection;
    }
    if (!oldest) return false;
    oldest->waiting = false;
    oldest->stream.close();
    return true;
  }

  // The next connection, taken close-on-exec in the same call, so that no
  // process the application starts meanwhile inherits it.
  asio::awaitable<std::optional<tcp::socket>> accept_one() {
    boost::system::error_code error;
    co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted || !acceptor.is_open()) throw boost::system::system_error(error);
    if (error) co_return std::nullopt;
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int code = errno;
      if (code == EMFILE || code == ENFILE) {
        // Out of descriptors: an idle connection gives its own back; with
        // none, the next try waits a moment instead of spinning.
        if (!close_longest_waiting()) {
          asio::steady_timer pause(io, std::chrono::milliseconds(100));
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
        }
      }
      co_return std::nullopt;
    }
    tcp::socket socket(io);
    socket.assign(tcp::v4(), fd, error);
    if (error) {
      ::close(fd);
      co_return std::nullopt;
    }
    co_return std::move(socket);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      std::optional<tcp::socket> socket;
      try {
        socket = co_await accept_one();
      } catch (const std::exception&) {
        co_return;  // the server stops
      }
      if (!socket) continue;
      if (connections.size() >= options.max_connections && !close_longest_waiting()) {
        boost::system::error_code ignored;
        socket->close(ignored);
        continue;
      }
      auto connection = std::make_shared<Connection>(std::move(*socket));
      connections.push_back(connection);
      asio::co_spawn(io, serve(connection), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Connection> connection) {
    try {
      co_await serve_requests(*connection);
    } catch (const std::exception&) {
      // A client that hangs up, times out or is closed for room ends its
      // connection; nothing else depends on it.
    }
    boost::system::error_code error;
    connection->stream.socket().shutdown(tcp::socket::shutdown_both, error);
    connection->stream.close();
    connections.remove(connection);
  }

  static void set_headers(http::response<http::empty_body>& response, const MediaAnswer& answer) {
    const std::string_view type = media_content_type(answer.status);
    response.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    response.set(http::field::accept_ranges, "bytes");
    response.set(http::field::cache_control, "no-store");
    if (answer.content_range) response.set(http::field::content_range, *answer.content_range);
    if (answer.status == 405) response.set(http::field::allow, "GET, HEAD");
  }

  asio::awaitable<void> serve_requests(Connection& connection) {
    beast::tcp_stream& stream = connection.stream;
    beast::flat_buffer buffer;
    std::vector<std::uint8_t> chunk;
    bool first = true;
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(16 * 1024);
      connection.waiting = true;
      connection.waiting_since = Clock::now();
      // A connection that has not sent its first request promptly is one
      // nobody is going to use.
      if (first) {
        stream.expires_after(options.header_deadline);
      } else {
        stream.expires_after(KEEP_ALIVE_IDLE);
      }
      first = false;
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      connection.waiting = false;
      const auto& request = parser.get();
      const bool head = request.method() == http::verb::head;
      const bool keep_alive = request.keep_alive();

      MediaAnswer answer;
      if (request.method() == http::verb::get || head) {
        std::optional<std::string_view> range;
        if (auto field = request.find(http::field::range); field != request.end()) {
          range = std::string_view(field->value().data(), field->value().size());
        }
        answer = answer_media_request(options, token,
                                      std::string_view(request.target().data(), request.target().size()),
                                      usable_range(range));
      } else {
        answer.status = 405;
      }

      http::response<http::empty_body> response(static_cast<http::status>(answer.status), request.version());
      set_headers(response, answer);
      response.content_length(answer.body_length);
      response.keep_alive(keep_alive);
      http::response_serializer<http::empty_body> serializer(response);
      stream.expires_after(WRITE_TIMEOUT);
      co_await http::async_write_header(stream, serializer, asio::use_awaitable);

      if (!head && answer.reader) {
        // The body goes out in pieces, so a long meeting is never held in
        // memory whole.
        chunk.resize(CHUNK_BYTES);
        std::uint64_t remaining = answer.body_length;
        while (remaining > 0) {
          const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
          auto read = answer.reader->read(std::span(chunk.data(), want));
          if (!read || *read == 0) {
            // The promised length can no longer be sent: the connection
            // ends, so the client does not take a short body for the whole.
            if (!read) {
              TAVIK_LOG_WARN(MEDIA_LOG_TARGET, "tavik-media: {}: {}", answer.file.string(),
                             read.error().to_string());
            }
            co_return;
          }
          stream.expires_after(WRITE_TIMEOUT);
          co_await asio::async_write(stream, asio::buffer(chunk.data(), *read), asio::use_awaitable);
          remaining -= *read;
        }
      }
      if (!keep_alive) co_return;
    }
  }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {
  m_port = m_impl->acceptor.local_endpoint().port();
  m_origin = fmt::format("http://127.0.0.1:{}", m_port);
  m_base_url = m_origin + "/" + m_impl->token;
}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(MediaServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Opened close-on-exec in the same call: the web view starts its helper
  // processes at any moment, and none of them may inherit the socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(fmt::format("media server: {}", std::strerror(errno)));
  boost::system::error_code error;
  impl->acceptor.assign(tcp::v4(), fd, error);
  if (error) {
    ::close(fd);
    return std::unexpected(fmt::format("media server: {}", error.message()));
  }
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(fmt::format("media server: {}", error.message()));

  std::unique_ptr<MediaServer> server(new MediaServer(std::move(impl)));
  Impl& running = *server->m_impl;
  asio::co_spawn(running.io, running.accept_loop(), asio::detached);
  running.thread = base::start_named_thread("tavik-media", [&running](std::stop_token) {
    try {
      running.io.run();
    } catch (const std::exception& e) {
      TAVIK_LOG_ERROR(log_target::MEDIA_SERVER, "media server stopped: {}", e.what());
    }
  });
  return server;
}

MediaServer::~MediaServer() {
  m_impl->io.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace tavik::library
