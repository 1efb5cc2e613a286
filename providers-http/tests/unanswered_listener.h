#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tavik::testing {

// A loopback port whose connections never complete, as a host that drops
// packets behaves: the listener's queue holds one connection it never
// accepts, so the kernel drops every further handshake.
class UnansweredListener {
 public:
  UnansweredListener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("unanswered listener: no loopback port");
    }
    m_port = ntohs(address.sin_port);
    m_queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_queued < 0 || ::connect(m_queued, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("unanswered listener: the queue could not be filled");
    }
  }
  ~UnansweredListener() {
    ::close(m_queued);
    ::close(m_listener);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::string origin(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_listener = -1;
  int m_queued = -1;
  unsigned m_port = 0;
};

}  // namespace tavik::testing
