// The system's network watch against the kernel's own routing events, in
// a network namespace of the test's own (a user namespace gives it the
// right to change that namespace's routes): a default route that appears is
// told once, after the events settle; a route to one host is not. Skipped
// where the system allows no such namespace.

#include "tavik/providers_http/network_watch.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tavik::providers_http {
namespace {

using namespace std::chrono_literals;

constexpr int NO_NAMESPACE = 77;

bool bring_loopback_up() {
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &request) == 0);
  if (control >= 0) ::close(control);
  return up;
}

// Adds an IPv4 route over lo in the main table: the default route with a
// prefix length of 0, a route to one host with 32.
bool add_route(std::uint8_t prefix_length, const char* destination) {
  const int route_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (route_socket < 0) return false;
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_NEWROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = prefix_length;
  request.route.rtm_table = RT_TABLE_MAIN;
  request.route.rtm_protocol = RTPROT_BOOT;
  request.route.rtm_scope = RT_SCOPE_LINK;
  request.route.rtm_type = RTN_UNICAST;
  const auto add = [&](unsigned short type, const void* data, std::size_t size) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  };
  const int interface = static_cast<int>(::if_nametoindex("lo"));
  add(RTA_OIF, &interface, sizeof interface);
  if (prefix_length != 0) {
    in_addr address{};
    ::inet_pton(AF_INET, destination, &address);
    add(RTA_DST, &address, sizeof address);
  }
  bool added = ::send(route_socket, &request, request.header.nlmsg_len, 0) >= 0;
  char answer[4096];
  const ssize_t got = added ? ::recv(route_socket, answer, sizeof answer, 0) : -1;
  if (got >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    added = header->nlmsg_type == NLMSG_ERROR && static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == 0;
  } else {
    added = false;
  }
  ::close(route_socket);
  return added;
}

// Waits up to `limit` for the count to reach `want`.
bool reaches(const std::atomic<int>& count, int want, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (count.load() < want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return count.load() >= want;
}

// The child's whole run; its exit status is the verdict.
int watch_in_a_namespace_of_its_own() {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 || !bring_loopback_up()) return NO_NAMESPACE;
  std::atomic<int> told{0};
  auto watch = watch_system_network([&] { ++told; }, 50ms);
  if (!watch) return 2;
  if (!add_route(32, "10.77.0.1")) return 3;
  // A route to one host is no sign; a quiet spell longer than the settle
  // time passes without a word.
  if (reaches(told, 1, 500ms)) return 4;
  if (!add_route(0, nullptr)) return 5;
  if (!reaches(told, 1, 10s)) return 6;
  if (reaches(told, 2, 500ms)) return 7;
  watch.reset();
  return 0;
}

TEST(SystemNetworkWatch, ADefaultRouteThatAppearsIsToldOnceAndAHostRouteIsNot) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(watch_in_a_namespace_of_its_own());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == NO_NAMESPACE) GTEST_SKIP() << "no user and network namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no watch, 3/5: a route not added, 4: a host route was told, "
                                       "6: the default route was not told, 7: it was told twice";
}

}  // namespace
}  // namespace tavik::providers_http
