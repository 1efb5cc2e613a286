#pragma once
// What the flood tests need to run the process out of descriptors: a lower
// open-file limit for a while, the lowest free descriptor, sockets made
// beforehand to connect once none is left, and a wait for the server to
// hold a number of connections.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tavik/mcp/mcp_server.h"

namespace tavik::mcp::test {

// The process's soft open-file limit for the object's life.
class ScopedOpenFileLimit {
 public:
  explicit ScopedOpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    lowered.rlim_cur = soft;
    m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedOpenFileLimit() { restore(); }
  ScopedOpenFileLimit(const ScopedOpenFileLimit&) = delete;
  ScopedOpenFileLimit& operator=(const ScopedOpenFileLimit&) = delete;
  bool set() const { return m_set; }
  void restore() {
    if (m_set) ::setrlimit(RLIMIT_NOFILE, &m_saved);
    m_set = false;
  }

 private:
  rlimit m_saved{};
  bool m_set = false;
};

// The lowest free descriptor: every one below it is open.
inline int lowest_free_descriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

// Sockets made while descriptors are left, to connect once none is.
inline std::vector<int> unconnected_sockets(int count) {
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return sockets;
}

inline void connect_all(const std::vector<int>& sockets, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const int fd : sockets) {
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
}

// Whether the server holds `count` connections within 20 seconds.
inline bool holds_connections(const McpServer& server, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.connection_counts().open != count) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tavik::mcp::test
