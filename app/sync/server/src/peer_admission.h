#pragma once
// Which peers the sync server talks to at all. IPv6 peers pass only when on
// one of this machine's own links: loopback, link-local, or inside an
// on-link prefix of /48 or longer. Every IPv4 peer passes, the IPv4-mapped
// ones of the dual-stack socket included, whatever its network: a phone
// behind a VPN or on a routed guest network reaches the desktop, and TLS,
// the signed requests and the pairing window guard what it may do.
// Everything else is closed before any TLS work.
//
// Thread contract: pure apart from the machine's prefix list (cached, any
// thread).

#include <array>
#include <cstdint>
#include <vector>

#include "peer_address.h"
#include "tavik/sync/server/link_prefixes.h"

namespace tavik::sync {

// `address` in IPv6 form; an IPv4-mapped address always passes.
bool ipv6_peer_on_link(const std::array<std::uint8_t, 16>& address, const std::vector<LinkPrefix>& prefixes);

// The rules above against the machine's own prefixes. An IPv4, loopback or
// link-local peer is judged without them, and no list is copied, so that
// turning a connection away costs no allocation.
bool peer_on_local_link(const PeerAddress& peer);

}  // namespace tavik::sync
