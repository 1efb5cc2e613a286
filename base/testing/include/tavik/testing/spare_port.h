#pragma once
// Test helper: a loopback TCP port free now, for a test that hands a port
// number to code that binds it later. A port from bind(0) lies in the
// kernel's ephemeral range, from which every connection any process opens
// meanwhile takes its own local port: on a busy machine one took the port
// between the test's probe and the code's bind (seen: "Address already in
// use" in a quarter of runs). This one is drawn from outside that range,
// where the kernel hands nothing out unasked.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

namespace tavik::testing {

// The kernel's ephemeral range, as [low, high].
inline std::pair<unsigned, unsigned> ephemeral_port_range() {
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 32768;
  unsigned high = 60999;
  if (!(file >> low >> high)) return {32768, 60999};
  return {low, high};
}

inline bool loopback_port_takes_a_listener(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, 1) == 0;
  ::close(fd);
  return taken;
}

// A random free port from 10000 up to the ephemeral range, or above it.
inline std::uint16_t spare_loopback_port() {
  constexpr unsigned LOWEST = 10000;
  const auto [low, high] = ephemeral_port_range();
  const unsigned below = low > LOWEST ? low - LOWEST : 0;
  const unsigned above = high < 65535 ? 65535 - high : 0;
  if (below + above == 0) throw std::runtime_error("no port lies outside the ephemeral range");
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<unsigned> offset(0, below + above - 1);
  for (int tries = 0; tries < 1000; ++tries) {
    const unsigned at = offset(pick);
    const auto port = static_cast<std::uint16_t>(at < below ? LOWEST + at : high + 1 + (at - below));
    if (loopback_port_takes_a_listener(port)) return port;
  }
  throw std::runtime_error("no free loopback port outside the ephemeral range");
}

}  // namespace tavik::testing
