#pragma once
// Test helper: a loopback port for a server the test binds later, or one
// that must stay closed, held for the test process until it ends.
//
// A port found free by binding port 0 lies in the kernel's ephemeral range:
// until the server binds it (again), any outgoing connection may take it as
// its own end, and any test server beside this one may be given it. A
// leased port lies outside that range, and each lease is marked by an
// abstract socket named after the port, so the tests of one network
// namespace (Python's tests/fixtures/test_ports.py marks the same names)
// skip a port another test holds. The mark goes with the process.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavik::testing {

namespace leased_port_detail {

// The application's own default ports (sync, MCP): a test that keeps a
// default binds it whenever it likes.
inline constexpr std::uint16_t DEFAULT_PORTS[] = {7845, 32479};

inline std::pair<unsigned, unsigned> ephemeral_range() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  unsigned high = 0;
  if (!(in >> low >> high) || low == 0 || high < low) return {32768, 60999};
  return {low, high};
}

// The larger of the spans below and above the ephemeral range `ephemeral`,
// past the well-known ports.
inline std::pair<unsigned, unsigned> lease_range(std::pair<unsigned, unsigned> ephemeral) {
  const auto [low, high] = ephemeral;
  const std::pair<unsigned, unsigned> below{low > 20000 ? low - 10000 : 10000, low - 1};
  const std::pair<unsigned, unsigned> above{high + 1, 65535};
  const auto width = [](const std::pair<unsigned, unsigned>& span) {
    return span.second >= span.first ? span.second - span.first + 1 : 0u;
  };
  // A range such as 1024-65535 leaves none: a port inside it is what a
  // lease exists to avoid.
  if (width(below) == 0 && width(above) == 0) {
    throw std::runtime_error("the kernel's ephemeral range " + std::to_string(low) + "-" + std::to_string(high) +
                             " leaves no port between 10000 and 65535 for tests: narrow "
                             "net.ipv4.ip_local_port_range (the default is 32768 60999)");
  }
  return width(below) >= width(above) ? below : above;
}

inline std::pair<unsigned, unsigned> lease_range() { return lease_range(ephemeral_range()); }

// Whether a server could listen on the port on every address now: dual-stack
// where the machine has IPv6, and IPv4 alone.
inline bool bindable(std::uint16_t port) {
  const int on = 1;
  const int off = 0;
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v6 >= 0) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    any.sin6_addr = in6addr_any;
    ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(v6, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool free = ::bind(v6, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && ::listen(v6, 1) == 0;
    ::close(v6);
    if (!free) return false;
  }
  const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v4 < 0) return false;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ::setsockopt(v4, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool free = ::bind(v4, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && ::listen(v4, 1) == 0;
  ::close(v4);
  return free;
}

// An abstract socket naming the port, or -1 while another process holds it.
inline int mark(std::uint16_t port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const std::string name = std::string(1, '\0') + "tavik-test-port-" + std::to_string(port);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace leased_port_detail

// A port outside the ephemeral range, free now, that no other test's lease
// names; held until this process ends.
inline std::uint16_t lease_port() {
  static std::mutex held_mutex;
  static std::vector<int> held;
  const auto [first, last] = leased_port_detail::lease_range();
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<unsigned> ports(first, last);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(ports(pick));
    if (std::find(std::begin(leased_port_detail::DEFAULT_PORTS), std::end(leased_port_detail::DEFAULT_PORTS),
                  port) != std::end(leased_port_detail::DEFAULT_PORTS)) {
      continue;
    }
    const int marked = leased_port_detail::mark(port);
    if (marked < 0) continue;
    if (!leased_port_detail::bindable(port)) {
      ::close(marked);
      continue;
    }
    std::lock_guard lock(held_mutex);
    held.push_back(marked);
    return port;
  }
  throw std::runtime_error("no free port outside the ephemeral range");
}

}  // namespace tavik::testing
