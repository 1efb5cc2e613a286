#include "peer_admission.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace tavik::sync {

namespace {

constexpr std::uint8_t MIN_IPV4_SUBNET_LEN = 8;
constexpr auto IPV4_CACHE_TIME = std::chrono::seconds(5);

template <std::size_t N>
bool same_prefix(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b, unsigned bits) {
  bits = std::min<unsigned>(bits, N * 8);
  for (unsigned i = 0; i < bits / 8; ++i) {
    if (a[i] != b[i]) return false;
  }
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[bits / 8] & mask) == (b[bits / 8] & mask);
}

// Loopback and link-local (169.254.0.0/16).
bool ipv4_always_on_link(const std::array<std::uint8_t, 4>& address) {
  return address[0] == 127 || (address[0] == 169 && address[1] == 254);
}

bool ipv6_loopback_or_link_local(const std::array<std::uint8_t, 16>& address) {
  const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address == loopback || (address[0] == 0xFE && (address[1] & 0xC0) == 0x80);
}

}  // namespace

std::vector<Ipv4Subnet> ipv4_subnets_of(const std::vector<platform::InterfaceAddress>& addresses) {
  std::vector<Ipv4Subnet> subnets;
  for (const auto& address : addresses) {
    if (address.family != platform::AddressFamily::Ipv4 || !address.up || address.point_to_point) continue;
    if (address.prefix_len < MIN_IPV4_SUBNET_LEN || address.prefix_len > 32) continue;
    Ipv4Subnet subnet{.network = {}, .prefix_len = address.prefix_len};
    std::copy_n(address.address.begin(), 4, subnet.network.begin());
    subnets.push_back(subnet);
  }
  return subnets;
}

std::shared_ptr<const std::vector<Ipv4Subnet>> local_ipv4_subnets() {
  static std::mutex mutex;
  static std::optional<std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<const std::vector<Ipv4Subnet>>>>
      cached;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (cached && now - cached->first < IPV4_CACHE_TIME) return cached->second;
  auto addresses = platform::interface_addresses();
  cached.emplace(now, std::make_shared<const std::vector<Ipv4Subnet>>(addresses ? ipv4_subnets_of(*addresses)
                                                                                : std::vector<Ipv4Subnet>{}));
  return cached->second;
}

bool ipv4_peer_on_link(const std::array<std::uint8_t, 4>& address, const std::vector<Ipv4Subnet>& subnets) {
  if (ipv4_always_on_link(address)) return true;
  return std::ranges::any_of(
      subnets, [&](const Ipv4Subnet& subnet) { return same_prefix(subnet.network, address, subnet.prefix_len); });
}

bool ipv6_peer_on_link(const std::array<std::uint8_t, 16>& address, const std::vector<LinkPrefix>& prefixes,
                       const std::vector<Ipv4Subnet>& subnets) {
  const bool mapped = std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      address[10] == 0xFF && address[11] == 0xFF;
  if (mapped) return ipv4_peer_on_link({address[12], address[13], address[14], address[15]}, subnets);
  if (ipv6_loopback_or_link_local(address)) return true;
  return std::ranges::any_of(prefixes, [&](const LinkPrefix& prefix) {
    return prefix.prefix_len >= MIN_LINK_PREFIX_LEN && same_prefix(prefix.network, address, prefix.prefix_len);
  });
}

bool peer_on_local_link(const PeerAddress& peer) {
  if (peer.is_ipv4()) {
    const auto address = peer.ipv4();
    return ipv4_always_on_link(address) || ipv4_peer_on_link(address, *local_ipv4_subnets());
  }
  if (ipv6_loopback_or_link_local(peer.bytes)) return true;
  return ipv6_peer_on_link(peer.bytes, *shared_local_link_prefixes(), {});
}

}  // namespace tavik::sync
