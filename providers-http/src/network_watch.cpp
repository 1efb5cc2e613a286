#include "tavik/providers_http/network_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"

namespace tavik::providers_http {

namespace {

constexpr unsigned GROUPS = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                            RTMGRP_IPV6_ROUTE;
// The sequence number of the watch's own question for the links as they
// are; the kernel's events carry 0.
constexpr std::uint32_t LINKS_QUESTION = 1;

// Asks for every link as it is now, so that a link already up when the
// watch starts is not taken for one coming up.
bool ask_for_links(int socket) {
  struct {
    nlmsghdr header;
    ifinfomsg link;
  } question{};
  question.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  question.header.nlmsg_type = RTM_GETLINK;
  question.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  question.header.nlmsg_seq = LINKS_QUESTION;
  question.link.ifi_family = AF_UNSPEC;
  return ::send(socket, &question, question.header.nlmsg_len, 0) >= 0;
}

// The table a route message names: its attribute when given (tables past
// 255), else the header's byte.
std::uint32_t route_table(const nlmsghdr* message, const rtmsg* route) {
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
      std::uint32_t table = 0;
      std::memcpy(&table, RTA_DATA(attribute), sizeof table);
      return table;
    }
  }
  return route->rtm_table;
}

// Reads the kernel's routing events and says which of them may mean the
// network came back. Links are remembered so that only a link's coming up
// counts, not every change the kernel reports of one that is up.
class RouteEvents {
 public:
  bool came_back(const nlmsghdr* message) {
    switch (message->nlmsg_type) {
      case RTM_NEWROUTE: {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
        return route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST &&
               route_table(message, route) == RT_TABLE_MAIN;
      }
      case RTM_NEWADDR: {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
        return static_cast<const ifaddrmsg*>(NLMSG_DATA(message))->ifa_scope == RT_SCOPE_UNIVERSE;
      }
      case RTM_NEWLINK:
      case RTM_DELLINK: {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
        const bool running = message->nlmsg_type == RTM_NEWLINK && (link->ifi_flags & IFF_LOOPBACK) == 0 &&
                             (link->ifi_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
        const bool was_running = std::exchange(m_running[link->ifi_index], running);
        // The answer to the watch's own question tells how links are.
        return running && !was_running && message->nlmsg_seq != LINKS_QUESTION;
      }
      default: return false;
    }
  }

 private:
  std::map<int, bool> m_running;
};

class RouteWatch final : public NetworkWatch {
 public:
  RouteWatch(int socket, int stop, NetworkCameBack came_back, std::chrono::milliseconds settle)
      : m_socket(socket), m_stop(stop) {
    m_thread = base::start_named_thread("tavik-net-watch", [this, came_back = std::move(came_back), settle](
                                                               std::stop_token) { run(came_back, settle); });
  }
  ~RouteWatch() override {
    const std::uint64_t one = 1;
    (void)!::write(m_stop, &one, sizeof one);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_socket);
    ::close(m_stop);
  }
  RouteWatch(const RouteWatch&) = delete;
  RouteWatch& operator=(const RouteWatch&) = delete;

 private:
  void run(const NetworkCameBack& came_back, std::chrono::milliseconds settle) {
    RouteEvents events;
    bool pending = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
      pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_stop, POLLIN, 0}};
      // With a sign pending, a quiet spell of `settle` tells it.
      const int ready = ::poll(waits, 2, pending ? static_cast<int>(settle.count()) : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        TAVIK_LOG_WARN(log_target::DOWNLOADS, "network watch stopped: {}", std::strerror(errno));
        return;
      }
      if ((waits[1].revents & POLLIN) != 0) return;
      if (ready == 0) {
        pending = false;
        came_back();
        continue;
      }
      const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
      if (got < 0) {
        // Events the kernel could not queue (ENOBUFS) may have held a sign.
        if (errno == ENOBUFS) pending = true;
        continue;
      }
      int length = static_cast<int>(got);
      for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, length);
           message = NLMSG_NEXT(message, length)) {
        if (events.came_back(message)) pending = true;
      }
    }
  }

  int m_socket;
  int m_stop;
  std::jthread m_thread;
};

}  // namespace

std::unique_ptr<NetworkWatch> watch_system_network(NetworkCameBack came_back, std::chrono::milliseconds settle) {
  const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (socket < 0) {
    TAVIK_LOG_WARN(log_target::DOWNLOADS, "network watch unavailable: {}", std::strerror(errno));
    return nullptr;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = GROUPS;
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    TAVIK_LOG_WARN(log_target::DOWNLOADS, "network watch unavailable: {}", std::strerror(errno));
    ::close(socket);
    return nullptr;
  }
  if (!ask_for_links(socket)) {
    TAVIK_LOG_WARN(log_target::DOWNLOADS, "network watch: the links could not be listed: {}", std::strerror(errno));
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    ::close(socket);
    return nullptr;
  }
  return std::make_unique<RouteWatch>(socket, stop, std::move(came_back), settle);
}

}  // namespace tavik::providers_http
