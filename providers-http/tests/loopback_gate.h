#pragma once
// A loopback port in front of a test's TLS peer that is a host the client
// cannot reach while closed, and the peer itself while open. Closed, it
// resets every connection at once, so the TLS handshake fails as it does
// on a network that has gone; open, it relays the bytes both ways. It can
// let a number of connections through and close behind them.
//
//   testing::LoopbackGate gate(peer.port());   // closed
//   ... a download fails: the host cannot be reached ...
//   gate.open();
//
// Thread contract: open/close/refused from the test's thread; the gate
// accepts and relays on threads of its own, stopped by the destructor.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavik::testing {

class LoopbackGate {
 public:
  explicit LoopbackGate(std::uint16_t target_port) : m_target_port(target_port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("loopback gate: no loopback port");
    }
    m_port = ntohs(address.sin_port);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_acceptor = std::thread([this] { accept_loop(); });
  }
  ~LoopbackGate() {
    const std::uint64_t one = 1;
    (void)!::write(m_stop, &one, sizeof one);
    m_acceptor.join();
    std::lock_guard lock(m_mutex);
    for (std::thread& relay : m_relays) relay.join();
    ::close(m_listener);
    ::close(m_stop);
  }
  LoopbackGate(const LoopbackGate&) = delete;
  LoopbackGate& operator=(const LoopbackGate&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }
  void open() { m_let_through = std::numeric_limits<int>::max(); }
  // Lets the next `connections` through, then is closed again.
  void open_for(int connections) { m_let_through = connections; }
  void close() { m_let_through = 0; }
  // Connections reset so far.
  int refused() const { return m_refused; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  void accept_loop() {
    for (;;) {
      pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) continue;
      if ((waits[1].revents & POLLIN) != 0) return;
      const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (m_let_through.fetch_sub(1) <= 0) {
        m_let_through.fetch_add(1);
        // A reset, not a close: the handshake fails at once.
        const linger reset{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(client);
        ++m_refused;
        continue;
      }
      const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in target = loopback(m_target_port);
      if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (upstream >= 0) ::close(upstream);
        ::close(client);
        continue;
      }
      std::lock_guard lock(m_mutex);
      m_relays.emplace_back([this, client, upstream] { relay(client, upstream); });
    }
  }

  // Copies both ways until either side has closed, or the gate stops.
  void relay(int client, int upstream) {
    char buffer[16384];
    for (bool done = false; !done;) {
      pollfd waits[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {m_stop, POLLIN, 0}};
      if (::poll(waits, 3, -1) < 0) continue;
      if ((waits[2].revents & POLLIN) != 0) break;
      for (int side = 0; side < 2 && !done; ++side) {
        if ((waits[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::recv(waits[side].fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          done = true;
          break;
        }
        const int to = side == 0 ? upstream : client;
        for (ssize_t sent = 0; sent < got && !done;) {
          const ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
          if (n <= 0) done = true;
          sent += n > 0 ? n : 0;
        }
      }
    }
    ::close(client);
    ::close(upstream);
  }

  std::uint16_t m_target_port;
  std::uint16_t m_port = 0;
  int m_listener = -1;
  int m_stop = -1;
  std::atomic<int> m_let_through{0};
  std::atomic<int> m_refused{0};
  std::mutex m_mutex;
  std::list<std::thread> m_relays;
  std::thread m_acceptor;
};

}  // namespace tavik::testing
