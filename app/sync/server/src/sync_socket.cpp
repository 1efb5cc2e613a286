// The listening socket of the sync server, made by hand so that it is
// close-on-exec from its first moment (the web view starts helper
// processes at any time) and dual-stack.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/sync/server/sync_server.h"

namespace tavik::sync {

namespace {

constexpr int BACKLOG = 128;

std::error_code last_error() { return {errno, std::system_category()}; }

// Takes over fd: on failure it is closed here, on success the same descriptor goes back to the
// caller. The option must be set before bind to have effect, and the chain stops at the first call
// that fails.
std::expected<int, std::error_code> listen_on(int fd, const sockaddr* address, socklen_t length) {
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || ::bind(fd, address, length) != 0 ||
      ::listen(fd, BACKLOG) != 0) {
    // errno is saved before close, which may overwrite it.
    const std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

std::expected<int, std::error_code> bind_ipv6(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(last_error());
  // Turned off before bind, so that this one socket also accepts IPv4 clients, as IPv4-mapped
  // addresses.
  const int off = 0;
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    const std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  // Network byte order: port 8080 is 0x1F90 and is stored as the bytes 1F 90 on any host.
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_any;
  return listen_on(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

std::expected<int, std::error_code> bind_ipv4(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(last_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return listen_on(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

std::expected<int, std::error_code> bind_sync_listener(std::uint16_t port) {
  auto ipv6 = bind_ipv6(port);
  // A port in use is reported as it is, with no IPv4 attempt. Another failure, such as a system
  // without IPv6, falls through to IPv4.
  if (ipv6 || ipv6.error() == std::errc::address_in_use) return ipv6;
  TAVIK_LOG_INFO(log_target::SERVER, "sync: no IPv6 listener ({}); IPv4 only", ipv6.error().message());
  return bind_ipv4(port);
}

}  // namespace tavik::sync
