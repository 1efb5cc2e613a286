#include "tavik/sync/testing/hostile_clients.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <memory>

namespace tavik::sync::hostile {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

// A closed connection is opened again this soon at the earliest, so that a
// server that refuses at once is not met with a flood here.
constexpr auto REOPEN_GAP = std::chrono::milliseconds(50);

// A numeric address of either family ("fe80::7%tv0" with its interface)
// and `port`; false when the text is no address.
bool socket_address_of(const std::string& text, std::uint16_t port, sockaddr_storage& address, socklen_t& length) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return false;
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  length = found->ai_addrlen;
  ::freeaddrinfo(found);
  if (address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
  }
  return true;
}

void bind_source_without_port(int fd, const std::string& source) {
  // Many short connections from one address: the port is picked at
  // connect, not held from bind.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  // An address of a local route (any address of a range) binds too.
  ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
  sockaddr_storage from{};
  socklen_t length = 0;
  if (socket_address_of(source, 0, from, length)) ::bind(fd, reinterpret_cast<const sockaddr*>(&from), length);
}

void reset_and_close(int fd) {
  const linger abort_at_close{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
  ::close(fd);
}

// Whether the server ended the connection (an end of stream or a reset).
bool ended_by_server(int fd) {
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

std::string tls_client_hello() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  BIO* from_server = BIO_new(BIO_s_mem());
  BIO* to_server = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, from_server, to_server);
  SSL_set_connect_state(ssl);
  (void)SSL_do_handshake(ssl);  // stops for the server's answer
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(to_server, &bytes);
  std::string hello(bytes, static_cast<std::size_t>(length));
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

int tcp_connect_from(const std::string& source, std::uint16_t port, const std::string& target) {
  sockaddr_storage to{};
  socklen_t length = 0;
  if (!socket_address_of(target, port, to, length)) return -1;
  const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval wait{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  bind_source_without_port(fd, source);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

StalledHandshakes::StalledHandshakes(std::uint16_t port, std::vector<std::string> sources,
                                     std::chrono::milliseconds pace, std::string target)
    : m_thread([this, port, sources = std::move(sources), pace, target = std::move(target)](std::stop_token stop) {
        const std::string hello = tls_client_hello();
        struct Slot {
          std::string source;
          int fd = -1;
          std::size_t next = 0;
          Clock::time_point closed_at;
        };
        std::vector<Slot> slots;
        for (const std::string& source : sources) slots.push_back({source, -1, 0, Clock::time_point()});
        const auto end = [&](Slot& slot, bool by_server) {
          ::close(slot.fd);
          slot.fd = -1;
          slot.closed_at = Clock::now();
          if (by_server) ++m_closed;
        };
        auto next_byte = Clock::now();
        while (!stop.stop_requested()) {
          const auto now = Clock::now();
          for (Slot& slot : slots) {
            if (slot.fd >= 0 || now < slot.closed_at + REOPEN_GAP) continue;
            slot.fd = tcp_connect_from(slot.source, port, target);
            slot.next = 0;
            if (slot.fd >= 0) ++m_opened;
          }
          if (now >= next_byte) {
            next_byte = now + pace;
            for (Slot& slot : slots) {
              if (slot.fd < 0 || slot.next >= hello.size()) continue;
              if (::send(slot.fd, hello.data() + slot.next, 1, MSG_NOSIGNAL) == 1) {
                ++slot.next;
                ++m_sent;
              } else {
                end(slot, true);
              }
            }
          }
          std::vector<pollfd> watched;
          for (const Slot& slot : slots) watched.push_back({.fd = slot.fd, .events = POLLIN, .revents = 0});
          ::poll(watched.data(), watched.size(), static_cast<int>(REOPEN_GAP.count()));
          for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].fd >= 0 && watched[i].revents != 0 && ended_by_server(slots[i].fd)) end(slots[i], true);
          }
        }
        for (Slot& slot : slots) {
          if (slot.fd >= 0) end(slot, false);
        }
      }) {}

StalledHandshakes::~StalledHandshakes() = default;

FreshAddressStalls::FreshAddressStalls(std::uint16_t port, std::size_t at_once,
                                       std::function<std::string(std::size_t)> address_of,
                                       std::chrono::milliseconds pace, std::chrono::milliseconds reopen_gap,
                                       std::string target, std::size_t piece)
    : m_thread([this, port, at_once, address_of = std::move(address_of), pace, reopen_gap, piece,
                target = std::move(target)](std::stop_token stop) {
        const std::string hello = tls_client_hello();
        struct Slot {
          int fd = -1;
          std::size_t next = 0;
          Clock::time_point closed_at;
        };
        std::vector<Slot> slots(at_once);
        std::size_t next_address = 0;
        const auto end = [&](Slot& slot) {
          ::close(slot.fd);
          slot.fd = -1;
          slot.closed_at = Clock::now();
          ++m_closed;
        };
        auto next_byte = Clock::now();
        std::vector<pollfd> watched;
        while (!stop.stop_requested()) {
          const auto now = Clock::now();
          for (Slot& slot : slots) {
            if (slot.fd >= 0 || now < slot.closed_at + reopen_gap) continue;
            slot.fd = tcp_connect_from(address_of(next_address++), port, target);
            slot.next = 0;
            if (slot.fd >= 0) ++m_opened;
          }
          if (pace.count() > 0 && now >= next_byte) {
            next_byte = now + pace;
            for (Slot& slot : slots) {
              if (slot.fd < 0 || slot.next >= hello.size()) continue;
              const std::size_t bytes = std::min(piece, hello.size() - slot.next);
              const ssize_t sent = ::send(slot.fd, hello.data() + slot.next, bytes, MSG_NOSIGNAL);
              if (sent > 0) {
                slot.next += static_cast<std::size_t>(sent);
              } else {
                end(slot);
              }
            }
          }
          watched.clear();
          for (const Slot& slot : slots) watched.push_back({.fd = slot.fd, .events = POLLIN, .revents = 0});
          ::poll(watched.data(), watched.size(), 5);
          for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].fd >= 0 && watched[i].revents != 0 && ended_by_server(slots[i].fd)) end(slots[i]);
          }
        }
        for (Slot& slot : slots) {
          if (slot.fd >= 0) ::close(slot.fd);
        }
      }) {}

FreshAddressStalls::~FreshAddressStalls() = default;

namespace {

// The context outlives the io_context, whose end destroys the connections
// still under way.
struct StormShared {
  asio::ssl::context tls{asio::ssl::context::tls_client};
  asio::io_context io;
  asio::ip::address target;
  std::uint16_t port = 0;
  std::chrono::milliseconds hold{};
  std::atomic<std::size_t>* handshakes = nullptr;
  std::atomic<std::size_t>* failures = nullptr;
};

asio::awaitable<void> storm_connection(StormShared& shared, std::string source) {
  asio::ssl::stream<asio::ip::tcp::socket> stream(shared.io, shared.tls);
  auto& socket = stream.lowest_layer();
  error_code error;
  socket.open(shared.target.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), error);
  if (!error) bind_source_without_port(socket.native_handle(), source);
  if (!error) {
    co_await socket.async_connect({shared.target, shared.port},
                                  asio::redirect_error(asio::use_awaitable, error));
  }
  if (!error) {
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  }
  if (error) {
    ++*shared.failures;
    co_return;
  }
  ++*shared.handshakes;
  asio::steady_timer held(shared.io, shared.hold);
  co_await held.async_wait(asio::redirect_error(asio::use_awaitable, error));
  socket.close(error);
}

asio::awaitable<void> storm_from(StormShared& shared, std::string source, Clock::duration every) {
  asio::steady_timer ticker(shared.io);
  auto next = Clock::now();
  for (;;) {
    asio::co_spawn(shared.io, storm_connection(shared, source), asio::detached);
    next += every;
    ticker.expires_at(next);
    error_code error;
    co_await ticker.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
}

}  // namespace

HandshakeStorm::HandshakeStorm(std::uint16_t port, std::vector<std::string> sources, double per_second,
                               std::chrono::milliseconds hold, std::string target)
    : m_thread([this, port, sources = std::move(sources), per_second, hold,
                target = std::move(target)](std::stop_token stop) {
        StormShared shared;
        shared.target = asio::ip::make_address(target);
        shared.tls.set_verify_mode(asio::ssl::verify_none);
        shared.port = port;
        shared.hold = hold;
        shared.handshakes = &m_handshakes;
        shared.failures = &m_failures;
        const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
        for (const std::string& source : sources) asio::co_spawn(shared.io, storm_from(shared, source, every), asio::detached);
        std::stop_callback calm(stop, [&] { shared.io.stop(); });
        shared.io.run();
      }) {}

HandshakeStorm::~HandshakeStorm() = default;

RefusalFlood::RefusalFlood(std::uint16_t port, std::string source, std::size_t held)
    : m_thread([this, port, source = std::move(source), held](std::stop_token stop) {
        std::vector<int> holding(held, -1);
        const auto hold_again = [&] {
          for (int& fd : holding) {
            if (fd >= 0) {
              pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
              if (::poll(&ready, 1, 0) == 0 || !ended_by_server(fd)) continue;
              ::close(fd);
            }
            fd = tcp_connect_from(source, port);
          }
        };
        while (!stop.stop_requested()) {
          hold_again();
          for (int i = 0; i < 256 && !stop.stop_requested(); ++i) {
            const int fd = tcp_connect_from(source, port);
            if (fd < 0) continue;
            reset_and_close(fd);
            ++m_resets;
          }
        }
        for (const int fd : holding) {
          if (fd >= 0) ::close(fd);
        }
      }) {}

RefusalFlood::~RefusalFlood() = default;

}  // namespace tavik::sync::hostile
