#pragma once
// Which peers the sync server talks to at all: only machines on one of this
// machine's own links. IPv6 peers pass when loopback, link-local or inside
// an on-link prefix of /48 or longer; IPv4 peers (and IPv4-mapped ones on
// the dual-stack socket) pass when loopback, link-local (169.254.0.0/16) or
// inside the subnet of an up interface. Everything else is closed before
// any TLS work.
//
// Thread contract: pure apart from the machine's lists (cached, any thread).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavik/platform/network_interfaces.h"
#include "peer_address.h"
#include "tavik/sync/server/link_prefixes.h"

namespace tavik::sync {

struct Ipv4Subnet {
  std::array<std::uint8_t, 4> network{};
  std::uint8_t prefix_len = 0;
  bool operator==(const Ipv4Subnet&) const = default;
};

// The subnets of the up, not point-to-point interfaces' IPv4 addresses
// (prefix lengths of 8 or more; a shorter one is no link).
std::vector<Ipv4Subnet> ipv4_subnets_of(const std::vector<platform::InterfaceAddress>& addresses);
// The machine's list, cached for 5 seconds like the IPv6 prefixes, shared
// read-only.
std::shared_ptr<const std::vector<Ipv4Subnet>> local_ipv4_subnets();

bool ipv4_peer_on_link(const std::array<std::uint8_t, 4>& address, const std::vector<Ipv4Subnet>& subnets);
// `address` in IPv6 form; an IPv4-mapped address is judged as IPv4.
bool ipv6_peer_on_link(const std::array<std::uint8_t, 16>& address, const std::vector<LinkPrefix>& prefixes,
                       const std::vector<Ipv4Subnet>& subnets);

// The rules above against the machine's own lists. A loopback or
// link-local peer is judged without them, and no list is copied, so that
// turning a connection away costs no allocation.
bool peer_on_local_link(const PeerAddress& peer);

}  // namespace tavik::sync
