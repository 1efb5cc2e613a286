// A flood of idle connections to a loopback port, from a process of its
// own (its descriptors are not the server's):
//
//   tavik_loopback_flood [--one-byte] <port> <source address>=<connections> ...
//
// opens the connections from each source address (any 127.x address),
// sends nothing on them (with --one-byte, the first byte of a request
// head, "P", and nothing after it), prints "open <count>" once they are
// made, then opens a new one for each the server closes, until its
// standard input ends; it then prints "closed <count>", the connections
// the server closed, and exits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Slot {
  in_addr source{};
  int fd = -1;
};

int connect_from(in_addr source, std::uint16_t port, bool one_byte) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A connection the server never takes must not hold the flood up.
  const timeval wait{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  if (one_byte && ::send(fd, "P", 1, MSG_NOSIGNAL) != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool one_byte = argc > 1 && std::string(argv[1]) == "--one-byte";
  if (one_byte) ++first;
  if (argc < first + 2) return 2;
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[first]));
  std::vector<Slot> slots;
  for (int arg = first + 1; arg < argc; ++arg) {
    const std::string source_and_count = argv[arg];
    const auto equals = source_and_count.find('=');
    Slot slot;
    if (equals == std::string::npos || ::inet_pton(AF_INET, source_and_count.substr(0, equals).c_str(), &slot.source) != 1) {
      return 2;
    }
    slots.insert(slots.end(), std::stoul(source_and_count.substr(equals + 1)), slot);
  }
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  std::size_t open = 0;
  for (Slot& slot : slots) {
    slot.fd = connect_from(slot.source, port, one_byte);
    if (slot.fd >= 0) ++open;
  }
  std::printf("open %zu\n", open);
  std::fflush(stdout);

  std::size_t closed = 0;
  std::vector<pollfd> watched;
  for (;;) {
    watched.assign(1, pollfd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0});
    for (const Slot& slot : slots) watched.push_back({.fd = slot.fd, .events = POLLIN, .revents = 0});
    if (::poll(watched.data(), watched.size(), 50) < 0) break;
    const bool ending = watched[0].revents != 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& slot = slots[i];
      if (slot.fd >= 0 && watched[i + 1].revents == 0) continue;
      if (slot.fd >= 0) {
        // Nothing is ever sent to an idle connection but its end.
        ::close(slot.fd);
        slot.fd = -1;
        ++closed;
      }
      if (!ending) slot.fd = connect_from(slot.source, port, one_byte);
    }
    if (ending) break;
  }
  for (const Slot& slot : slots) {
    if (slot.fd >= 0) ::close(slot.fd);
  }
  std::printf("closed %zu\n", closed);
  return 0;
}
