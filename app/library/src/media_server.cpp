#include "tavik/library/media_server.h"

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "media_request.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/crypto/random.h"

namespace tavik::library {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* TARGET = "media_server";
// A connection that sends no request for this long is closed; the media
// player opens a new one when it needs more.
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(60);
// The page plays one session at a time; a few connections per playback
// are normal, and more than this are refused so nothing can pile them up.
constexpr int MAX_CONNECTIONS = 32;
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
  MediaServerOptions options;
  std::string token = new_token();
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::atomic<int> connections{0};
  std::jthread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (error) continue;
      if (connections.load() >= MAX_CONNECTIONS) {
        socket.close(error);
        continue;
      }
      connections.fetch_add(1);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    try {
      co_await serve_requests(stream);
    } catch (const std::exception&) {
      // A client that hangs up or times out ends its connection; nothing
      // else depends on it.
    }
    boost::system::error_code error;
    stream.socket().shutdown(tcp::socket::shutdown_both, error);
    stream.close();
    connections.fetch_sub(1);
  }

  asio::awaitable<void> serve_requests(beast::tcp_stream& stream) {
    beast::flat_buffer buffer;
    std::vector<std::uint8_t> chunk;
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(16 * 1024);
      stream.expires_after(IDLE_TIMEOUT);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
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
                                      std::string_view(request.target().data(), request.target().size()), range);
      } else {
        answer.status = 405;
      }

      http::response<http::empty_body> response(static_cast<http::status>(answer.status), request.version());
      response.set(http::field::server, "tavik");
      response.set(http::field::cache_control, "no-store");
      if (answer.status == 405) response.set(http::field::allow, "GET, HEAD");
      if (answer.reader || answer.status == 416) {
        response.set(http::field::accept_ranges, "bytes");
        response.set(http::field::content_type, "audio/ogg");
      } else {
        response.set(http::field::content_type, "text/plain");
      }
      if (answer.content_range) response.set(http::field::content_range, *answer.content_range);
      response.content_length(answer.body_length);
      response.keep_alive(keep_alive);
      http::response_serializer<http::empty_body> serializer(response);
      stream.expires_after(IDLE_TIMEOUT);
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
            if (!read) TAVIK_LOG_WARN(TARGET, "media read failed: {}", read.error().to_string());
            co_return;
          }
          stream.expires_after(IDLE_TIMEOUT);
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
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(fmt::format("media server: {}", error.message()));

  std::unique_ptr<MediaServer> server(new MediaServer(std::move(impl)));
  Impl& running = *server->m_impl;
  asio::co_spawn(running.io, running.accept_loop(), asio::detached);
  running.thread = base::start_named_thread("tavik-media", [&running](std::stop_token) {
    try {
      running.io.run();
    } catch (const std::exception& e) {
      TAVIK_LOG_ERROR(TARGET, "media server stopped: {}", e.what());
    }
  });
  return server;
}

MediaServer::~MediaServer() {
  m_impl->io.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace tavik::library
