#pragma once
// Clients that hold the sync server's connections without being a phone,
// each on its own thread with real sockets from its own source addresses:
// loopback ones by default (every 127.x address reaches a server on
// 127.0.0.1), or IPv6 addresses of this machine ("fe80::7%tv0" with its
// interface) towards a target address of their family:
//
// - StalledHandshakes opens its connections and sends each a real TLS
//   ClientHello one byte at a time, opening a new one as soon as the server
//   closes one;
// - HandshakeStorm opens connections from each address at a steady rate,
//   finishes a real TLS handshake on each, holds it without a request for a
//   while and closes it;
// - FreshAddressStalls does what StalledHandshakes does, but each of its
//   connections comes from an address never used before, as a host that
//   may pick any address of its /64 (or many of a LAN) can;
// - RefusalFlood holds its address's share of connections in a handshake
//   that never starts and, in between, connects and resets as fast as it
//   can.
//
// Each stops and closes everything when it is destroyed. For the sync
// server's tests and benchmarks.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tavik::sync::hostile {

// The first flight of a TLS client as OpenSSL sends it: its ClientHello.
std::string tls_client_hello();

class StalledHandshakes {
 public:
  // One connection per entry of `sources`, a byte every `pace`.
  StalledHandshakes(std::uint16_t port, std::vector<std::string> sources, std::chrono::milliseconds pace,
                    std::string target = "127.0.0.1");
  ~StalledHandshakes();
  StalledHandshakes(const StalledHandshakes&) = delete;
  StalledHandshakes& operator=(const StalledHandshakes&) = delete;

  // Connections opened so far, and how many of them the server closed.
  std::size_t opened() const { return m_opened; }
  std::size_t closed_by_server() const { return m_closed; }
  // Bytes of a ClientHello sent so far, over every connection.
  std::size_t bytes_sent() const { return m_sent; }

 private:
  std::atomic<std::size_t> m_opened{0};
  std::atomic<std::size_t> m_closed{0};
  std::atomic<std::size_t> m_sent{0};
  std::jthread m_thread;
};

class FreshAddressStalls {
 public:
  // `at_once` connections open at a time, the n-th from `address_of(n)`
  // (an address of a local route is bound with IP_FREEBIND), each sent a
  // ClientHello `piece` bytes every `pace` (nothing when it is zero; the
  // whole of it at once, a handshake that stalls halfway, when `piece` is
  // its size or more); one the server closes is opened again `reopen_gap`
  // later, from a new address.
  FreshAddressStalls(std::uint16_t port, std::size_t at_once, std::function<std::string(std::size_t)> address_of,
                     std::chrono::milliseconds pace, std::chrono::milliseconds reopen_gap, std::string target,
                     std::size_t piece = 1);
  ~FreshAddressStalls();
  FreshAddressStalls(const FreshAddressStalls&) = delete;
  FreshAddressStalls& operator=(const FreshAddressStalls&) = delete;

  std::size_t opened() const { return m_opened; }
  std::size_t closed_by_server() const { return m_closed; }

 private:
  std::atomic<std::size_t> m_opened{0};
  std::atomic<std::size_t> m_closed{0};
  std::jthread m_thread;
};

class HandshakeStorm {
 public:
  // From each address `per_second` new connections a second, each held
  // `hold` after its handshake.
  HandshakeStorm(std::uint16_t port, std::vector<std::string> sources, double per_second,
                 std::chrono::milliseconds hold, std::string target = "127.0.0.1");
  ~HandshakeStorm();
  HandshakeStorm(const HandshakeStorm&) = delete;
  HandshakeStorm& operator=(const HandshakeStorm&) = delete;

  // Handshakes finished so far, and connections that never finished one.
  std::size_t handshakes() const { return m_handshakes; }
  std::size_t failures() const { return m_failures; }

 private:
  std::atomic<std::size_t> m_handshakes{0};
  std::atomic<std::size_t> m_failures{0};
  std::jthread m_thread;
};

class RefusalFlood {
 public:
  RefusalFlood(std::uint16_t port, std::string source, std::size_t held);
  ~RefusalFlood();
  RefusalFlood(const RefusalFlood&) = delete;
  RefusalFlood& operator=(const RefusalFlood&) = delete;

  // Connections opened and reset at once so far.
  std::size_t resets() const { return m_resets; }

 private:
  std::atomic<std::size_t> m_resets{0};
  std::jthread m_thread;
};

// A plain TCP connection from `source` to `target`:`port`; -1 when it
// could not be made within a second.
int tcp_connect_from(const std::string& source, std::uint16_t port, const std::string& target = "127.0.0.1");

}  // namespace tavik::sync::hostile
