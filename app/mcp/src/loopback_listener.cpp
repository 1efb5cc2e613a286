#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tavik/mcp/mcp_server.h"

namespace tavik::mcp {

namespace {

// At a 20 ms step, two seconds allow about a hundred attempts.
constexpr auto BIND_RETRY_FOR = std::chrono::seconds(2);
constexpr auto BIND_RETRY_STEP = std::chrono::milliseconds(20);

std::expected<LoopbackListener, std::error_code> bind_once(std::uint16_t port) {
  // Close-on-exec in the same call: no helper process the application
  // starts may inherit the listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // From here the listener owns the descriptor, so the failure return below closes it too. That
  // return copies errno into its error before the destructor's close can change it.
  LoopbackListener listener(fd);
  // Lets a restart take the port while connections of the old listener
  // linger in TIME_WAIT; a socket still listening on it is refused anyway.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // With port 0 the system picks a free port, which port() then reads back.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return listener;
}

}  // namespace

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    // The source is left at -1, so the descriptor is closed once, by its new owner.
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (m_fd >= 0) ::close(m_fd);
}

std::uint16_t LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// Blocks the calling thread while it retries. Only "address in use" is worth waiting for; other
// errors return at once. The deadline is tested after a failed attempt, so there is at least one,
// and the last may start slightly past it.
std::expected<LoopbackListener, std::error_code> bind_loopback_with_retry(std::uint16_t port, bool retry_in_use) {
  const auto deadline = std::chrono::steady_clock::now() + BIND_RETRY_FOR;
  for (;;) {
    auto bound = bind_once(port);
    if (bound) return bound;
    if (!retry_in_use || bound.error() != std::errc::address_in_use) return bound;
    if (std::chrono::steady_clock::now() >= deadline) return bound;
    std::this_thread::sleep_for(BIND_RETRY_STEP);
  }
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", std::strerror(error.value()), error.value());
}

}  // namespace tavik::mcp
