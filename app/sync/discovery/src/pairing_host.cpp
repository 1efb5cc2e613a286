/*
 * Decides which host a phone is given for pairing: the machine's name under .local when that is
 * valid, otherwise a numeric IPv4 address. The address is chosen from the interfaces that are up,
 * guided by the source address the kernel would use for outgoing traffic. A test can replace that
 * routing answer through a mutex-guarded global.
 */
#include "tavik/sync/discovery/pairing_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "tavik/assistants/host_name.h"
#include "tavik/platform/host_name.h"

namespace tavik::sync {

namespace {

using Ipv4 = std::array<std::uint8_t, 4>;

std::mutex g_probe_mutex;
// The outer optional says whether an answer is forced, the inner one what it is; a forced "no
// route" is thus distinct from nothing being forced.
std::optional<std::optional<Ipv4>> g_probe_answer;  // set while a test double lives

Ipv4 ipv4_of(const platform::InterfaceAddress& entry) {
  return {entry.address[0], entry.address[1], entry.address[2], entry.address[3]};
}

// Tunnels and other point-to-point links are left out, as are unset and loopback addresses.
bool is_candidate(const platform::InterfaceAddress& entry) {
  if (entry.family != platform::AddressFamily::Ipv4 || !entry.up || entry.point_to_point) return false;
  const Ipv4 address = ipv4_of(entry);
  return address != Ipv4{0, 0, 0, 0} && address[0] != 127;
}

// Link-local (169.254/16) and shared address space (100.64/10) reach
// phones less reliably than an ordinary LAN address.
bool is_preferred(const Ipv4& address) {
  if (address[0] == 169 && address[1] == 254) return false;
  if (address[0] == 100 && (address[1] & 0xC0) == 64) return false;
  return true;
}

}  // namespace

std::string dotted_ipv4(const Ipv4& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

std::string machine_host_name() { return platform::host_name().value_or(std::string(UNKNOWN_MACHINE)); }

// Finds the local address the kernel would send from. None when there is no route or a socket call
// fails.
std::optional<Ipv4> route_probe_address() {
  {
    std::lock_guard lock(g_probe_mutex);
    if (g_probe_answer) return *g_probe_answer;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<Ipv4> result;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting a UDP socket sends no packet; it only makes the kernel choose a route and source
  // address, which getsockname then reads. The target is a documentation address, so no real host
  // is involved.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
    Ipv4 address{};
    std::memcpy(address.data(), &local.sin_addr, 4);
    if (address != Ipv4{0, 0, 0, 0}) result = address;
  }
  ::close(fd);
  return result;
}

std::optional<Ipv4> choose_mdns_address(const std::vector<platform::InterfaceAddress>& interfaces,
                                        std::optional<Ipv4> probe) {
  std::vector<Ipv4> candidates;
  for (const auto& entry : interfaces) {
    if (is_candidate(entry)) candidates.push_back(ipv4_of(entry));
  }
  std::vector<Ipv4> preferred;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(preferred), is_preferred);
  const auto holds = [](const std::vector<Ipv4>& list, const Ipv4& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
  };
  if (probe && holds(preferred, *probe)) return probe;
  if (!preferred.empty()) return preferred.front();
  if (probe && holds(candidates, *probe)) return probe;
  if (!candidates.empty()) return candidates.front();
  return std::nullopt;
}

std::optional<std::string> pick_mdns_address() {
  auto interfaces = platform::interface_addresses();
  const std::vector<platform::InterfaceAddress> none;
  auto chosen = choose_mdns_address(interfaces ? *interfaces : none, route_probe_address());
  if (!chosen) return std::nullopt;
  return dotted_ipv4(*chosen);
}

std::optional<std::string> pairing_host_address() {
  const std::string name = machine_host_name();
  // Keeps the part before the first dot, so desk.lan becomes desk.local; a name without a dot is
  // kept whole.
  const std::string label = name.substr(0, name.find('.'));
  if (label == UNKNOWN_MACHINE) return pick_mdns_address();
  std::string host = label + ".local";
  if (assistants::is_valid_host_name(host)) return host;
  return pick_mdns_address();
}

ScopedRouteProbeForTests::ScopedRouteProbeForTests(std::optional<Ipv4> answer) {
  std::lock_guard lock(g_probe_mutex);
  // Sets the outer optional even when the answer is none, so the real probe is skipped in that
  // case too.
  g_probe_answer = answer;
}

ScopedRouteProbeForTests::~ScopedRouteProbeForTests() {
  std::lock_guard lock(g_probe_mutex);
  // Returns to the real probe, not to an answer forced earlier, so these scopes are not meant to
  // nest.
  g_probe_answer.reset();
}

}  // namespace tavik::sync
