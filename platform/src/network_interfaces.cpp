/*
 * Lists the machine's IPv4 and IPv6 addresses with the name and state of the interface each
 * belongs to, asked from the kernel over a routing netlink socket. Two dumps run in turn on one
 * socket: links first, gathered in a map by interface index, then addresses, which are joined to
 * that map as they arrive. A failure in either dump gives an error instead of a partial list. A
 * process-wide slot with its own mutex can replace the whole answer, errors included, and counts
 * the calls it served.
 */
#include "tavik/platform/network_interfaces.h"

#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <span>

#include <fmt/format.h>

namespace tavik::platform {

namespace {

struct InterfacesOverride {
  std::mutex mutex;
  bool active = false;
  int calls = 0;
  std::expected<std::vector<InterfaceAddress>, std::string> answer;
};

InterfacesOverride& interfaces_override() {
  static InterfacesOverride slot;
  return slot;
}

std::string os_error(std::string_view what, int error) { return fmt::format("{}: {}", what, std::strerror(error)); }

class NetlinkSocket {
 public:
  NetlinkSocket() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

struct LinkFacts {
  std::string name;
  bool up = false;
  bool point_to_point = false;
};

// One message's attributes as (type, payload) pairs, bounds checked.
void for_each_attribute(std::span<const std::uint8_t> bytes,
                        const std::function<void(unsigned type, std::span<const std::uint8_t> payload)>& visit) {
  while (bytes.size() >= sizeof(rtattr)) {
    rtattr header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    // A length below the header's own size would make the subtraction below wrap, and one past the
    // end would read outside the message. Either ends the walk, and attributes already visited
    // stay in effect.
    if (header.rta_len < sizeof(rtattr) || header.rta_len > bytes.size()) return;
    visit(header.rta_type, bytes.subspan(RTA_LENGTH(0), header.rta_len - RTA_LENGTH(0)));
    // rta_len leaves out the padding between attributes. The name "lo" with its terminator has
    // length 4 + 3 = 7, yet the next attribute starts at 8. The last one may come without padding,
    // so the step can pass the end.
    const std::size_t step = RTA_ALIGN(header.rta_len);
    if (step >= bytes.size()) return;
    bytes = bytes.subspan(step);
  }
}

std::expected<void, std::string> send_dump(int fd, std::uint16_t type, std::uint32_t sequence) {
  // Starts zeroed, which leaves the family at AF_UNSPEC, so a single address dump covers IPv4 and
  // IPv6.
  struct {
    nlmsghdr header;
    union {
      ifinfomsg link;
      ifaddrmsg address;
    } body;
  } request{};
  const std::size_t body_size = type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(ifaddrmsg);
  // Counts only the body that this type uses, not the whole union; sendto sends exactly this many
  // bytes.
  request.header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body_size));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) >= 0) {
      return {};
    }
    if (errno != EINTR) return std::unexpected(os_error("netlink send", errno));
  }
}

// Reads the answers to one dump request until its end, handing each
// message's type and body to `visit`.
std::expected<void, std::string> read_dump(
    int fd, std::uint32_t sequence,
    const std::function<void(std::uint16_t type, std::span<const std::uint8_t> body)>& visit) {
  // The kernel spreads a long dump over several datagrams, so the buffer needs to hold one
  // datagram, not the whole answer.
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    sockaddr_nl from{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(fd, &message, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("netlink receive", errno));
    }
    // The part of a datagram that did not fit is lost, so going on would silently leave out
    // interfaces or addresses.
    if ((message.msg_flags & MSG_TRUNC) != 0) return std::unexpected(std::string("netlink answer truncated"));
    if (from.nl_pid != 0) continue;  // only the kernel answers dumps

    std::span<const std::uint8_t> rest(buffer.data(), static_cast<std::size_t>(received));
    while (rest.size() >= sizeof(nlmsghdr)) {
      nlmsghdr header{};
      std::memcpy(&header, rest.data(), sizeof header);
      if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > rest.size()) {
        return std::unexpected(std::string("netlink message malformed"));
      }
      const auto body = rest.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
      // Messages with another sequence number answer some other request and are stepped over,
      // their end markers included.
      if (header.nlmsg_seq == sequence) {
        if (header.nlmsg_type == NLMSG_DONE) return {};
        if (header.nlmsg_type == NLMSG_ERROR) {
          nlmsgerr error{};
          if (body.size() >= sizeof error) std::memcpy(&error, body.data(), sizeof error);
          // The kernel sends the errno negated: -1 becomes 1, which is EPERM.
          return std::unexpected(os_error("netlink dump", -error.error));
        }
        visit(header.nlmsg_type, body);
      }
      const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
      // Leaves this datagram only; the outer loop goes on receiving until NLMSG_DONE.
      if (step >= rest.size()) break;
      rest = rest.subspan(step);
    }
  }
}

// The flag alone is enough; the hardware type catches tunnels whose flag is not set.
bool is_point_to_point(unsigned flags, unsigned short type) {
  if ((flags & IFF_POINTOPOINT) != 0) return true;
  switch (type) {
    case ARPHRD_PPP:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_NONE:  // layer-3 tunnels without a link header (tun, WireGuard)
      return true;
    default:
      return false;
  }
}

void read_link(std::span<const std::uint8_t> body, std::map<int, LinkFacts>& links) {
  if (body.size() < sizeof(ifinfomsg)) return;
  ifinfomsg info{};
  std::memcpy(&info, body.data(), sizeof info);
  LinkFacts facts;
  // IFF_UP says that the interface is enabled, IFF_RUNNING that it is operational. An enabled port
  // with its cable pulled out has only the first and counts as down.
  facts.up = (info.ifi_flags & IFF_UP) != 0 && (info.ifi_flags & IFF_RUNNING) != 0;
  facts.point_to_point = is_point_to_point(info.ifi_flags, info.ifi_type);
  for_each_attribute(body.subspan(NLMSG_ALIGN(sizeof(ifinfomsg))), [&](unsigned type, auto payload) {
    if (type == IFLA_IFNAME) {
      const auto* text = reinterpret_cast<const char*>(payload.data());
      // Stops at the terminator if there is one, and otherwise at the end of the payload.
      facts.name.assign(text, ::strnlen(text, payload.size()));
    }
  });
  // Keyed by the index that address messages carry in ifa_index, which is how read_address finds
  // the link.
  links[info.ifi_index] = std::move(facts);
}

void read_address(std::span<const std::uint8_t> body, const std::map<int, LinkFacts>& links,
                  std::vector<InterfaceAddress>& out) {
  if (body.size() < sizeof(ifaddrmsg)) return;
  ifaddrmsg info{};
  std::memcpy(&info, body.data(), sizeof info);
  if (info.ifa_family != AF_INET && info.ifa_family != AF_INET6) return;
  // Address size in bytes; a payload of another size is ignored below, which keeps the copy within
  // bounds.
  const std::size_t length = info.ifa_family == AF_INET ? 4 : 16;

  InterfaceAddress address;
  address.family = info.ifa_family == AF_INET ? AddressFamily::Ipv4 : AddressFamily::Ipv6;
  address.prefix_len = info.ifa_prefixlen;
  // This header field has only 8 bits, so it serves as the fallback when no IFA_FLAGS attribute
  // replaces it.
  std::uint32_t flags = info.ifa_flags;
  bool have_local = false;
  bool have_address = false;
  for_each_attribute(body.subspan(NLMSG_ALIGN(sizeof(ifaddrmsg))), [&](unsigned type, auto payload) {
    // On a point-to-point link IFA_ADDRESS is the peer and IFA_LOCAL ours.
    if ((type == IFA_LOCAL || (type == IFA_ADDRESS && !have_local)) && payload.size() == length) {
      std::memcpy(address.address.data(), payload.data(), length);
      have_local = have_local || type == IFA_LOCAL;
      have_address = true;
    } else if (type == IFA_FLAGS && payload.size() == sizeof(std::uint32_t)) {
      std::memcpy(&flags, payload.data(), sizeof flags);  // the full flag word
    }
  });
  if (!have_address) return;
  address.deprecated = (flags & IFA_F_DEPRECATED) != 0;
  address.tentative = (flags & IFA_F_TENTATIVE) != 0;
  address.dad_failed = (flags & IFA_F_DADFAILED) != 0;
  // An interface can appear after the link dump was taken. Its address is still listed, with the
  // link fields left at their defaults.
  if (const auto link = links.find(static_cast<int>(info.ifa_index)); link != links.end()) {
    address.interface_name = link->second.name;
    address.up = link->second.up;
    address.point_to_point = link->second.point_to_point;
  }
  out.push_back(std::move(address));
}

std::expected<std::vector<InterfaceAddress>, std::string> system_interface_addresses() {
  NetlinkSocket socket;
  if (socket.fd() < 0) return std::unexpected(os_error("netlink socket", errno));
  std::map<int, LinkFacts> links;
  if (auto sent = send_dump(socket.fd(), RTM_GETLINK, 1); !sent) return std::unexpected(sent.error());
  auto linked = read_dump(socket.fd(), 1, [&](std::uint16_t type, auto body) {
    if (type == RTM_NEWLINK) read_link(body, links);
  });
  // The first dump has been read to its end here, so the map is complete before any address is
  // looked up in it, and the socket is free for the second request.
  if (!linked) return std::unexpected(linked.error());

  std::vector<InterfaceAddress> addresses;
  if (auto sent = send_dump(socket.fd(), RTM_GETADDR, 2); !sent) return std::unexpected(sent.error());
  auto listed = read_dump(socket.fd(), 2, [&](std::uint16_t type, auto body) {
    if (type == RTM_NEWADDR) read_address(body, links, addresses);
  });
  if (!listed) return std::unexpected(listed.error());
  return addresses;
}

}  // namespace

std::expected<std::vector<InterfaceAddress>, std::string> interface_addresses() {
  InterfacesOverride& slot = interfaces_override();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.active) {
      // Counts only calls answered by the override; those that reach the system are not counted.
      ++slot.calls;
      return slot.answer;
    }
  }
  return system_interface_addresses();
}

ScopedInterfaceAddressesForTests::ScopedInterfaceAddressesForTests(
    std::expected<std::vector<InterfaceAddress>, std::string> answer) {
  InterfacesOverride& slot = interfaces_override();
  std::lock_guard lock(slot.mutex);
  slot.active = true;
  // Each scope counts from zero, whereas `set` changes the answer and lets the count run on.
  slot.calls = 0;
  slot.answer = std::move(answer);
}

ScopedInterfaceAddressesForTests::~ScopedInterfaceAddressesForTests() {
  InterfacesOverride& slot = interfaces_override();
  std::lock_guard lock(slot.mutex);
  slot.active = false;
  slot.answer = std::vector<InterfaceAddress>{};
}

void ScopedInterfaceAddressesForTests::set(std::expected<std::vector<InterfaceAddress>, std::string> answer) {
  InterfacesOverride& slot = interfaces_override();
  std::lock_guard lock(slot.mutex);
  slot.answer = std::move(answer);
}

int ScopedInterfaceAddressesForTests::calls() const {
  InterfacesOverride& slot = interfaces_override();
  std::lock_guard lock(slot.mutex);
  return slot.calls;
}

}  // namespace tavik::platform
