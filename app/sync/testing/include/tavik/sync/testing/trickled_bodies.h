#pragma once
// Clients whose requests declare a body and then send it a few bytes at a
// time, each connection on its own from one of its source addresses
// (loopback ones by default: every 127.x address reaches a server on
// 127.0.0.1; or addresses of this machine towards a target address of
// their family): a real TLS
// handshake without a client certificate, a request head, then `piece`
// bytes of the body every `pace`. A connection is closed after `hold`, or
// as soon as the server ended it, and a new one opens at once. For the
// sync server's tests: a refused request whose body is still arriving,
// and a pairing body dribbled while a pairing window is open.
//
// Everything stops and closes when the object is destroyed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavik::sync::hostile {

struct TrickleShape {
  // The request head, its blank line included.
  std::string head;
  std::size_t piece = 1;
  std::chrono::milliseconds pace{100};
  std::chrono::milliseconds hold{1000};
};

// A request head of `method` `target` that declares `length` body bytes.
std::string head_declaring(std::string_view method, std::string_view target, std::uint64_t length);

class TrickledBodies {
 public:
  // One connection at a time per entry of `sources`.
  TrickledBodies(std::uint16_t port, std::vector<std::string> sources, TrickleShape shape,
                 std::string target = "127.0.0.1");
  ~TrickledBodies();
  TrickledBodies(const TrickledBodies&) = delete;
  TrickledBodies& operator=(const TrickledBodies&) = delete;

  // Request heads sent so far.
  std::size_t heads_sent() const { return m_heads; }
  // Body bytes sent so far, over every connection.
  std::size_t bytes_sent() const { return m_bytes; }

 private:
  std::atomic<std::size_t> m_heads{0};
  std::atomic<std::size_t> m_bytes{0};
  std::jthread m_thread;
};

}  // namespace tavik::sync::hostile
