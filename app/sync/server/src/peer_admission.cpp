/*
 * Decides whether a peer is on this machine's own links. The tests that need only the address run
 * first; what they leave open is compared with the cached list of on-link prefixes.
 */
#include "peer_admission.h"

#include <algorithm>

namespace tavik::sync {

namespace {

// Whole bytes first, then the bits left over: for 60 bits, 7 bytes and the upper half of byte 7.
bool same_prefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b, unsigned bits) {
  bits = std::min<unsigned>(bits, 128);
  for (unsigned i = 0; i < bits / 8; ++i) {
    if (a[i] != b[i]) return false;
  }
  const unsigned rest = bits % 8;
  // For 128 bits this return also keeps the code below from reading byte 16, past the end.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[bits / 8] & mask) == (b[bits / 8] & mask);
}

bool ipv4_mapped(const std::array<std::uint8_t, 16>& address) {
  return std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
         address[10] == 0xFF && address[11] == 0xFF;
}

bool ipv6_loopback_or_link_local(const std::array<std::uint8_t, 16>& address) {
  const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // fe80::/10: the second byte's top two bits must be 10, so fe80 to febf match.
  return address == loopback || (address[0] == 0xFE && (address[1] & 0xC0) == 0x80);
}

}  // namespace

bool ipv6_peer_on_link(const std::array<std::uint8_t, 16>& address, const std::vector<LinkPrefix>& prefixes) {
  if (ipv4_mapped(address) || ipv6_loopback_or_link_local(address)) return true;
  return std::ranges::any_of(prefixes, [&](const LinkPrefix& prefix) {
    return prefix.prefix_len >= MIN_LINK_PREFIX_LEN && same_prefix(prefix.network, address, prefix.prefix_len);
  });
}

bool peer_on_local_link(const PeerAddress& peer) {
  if (peer.is_ipv4() || ipv6_loopback_or_link_local(peer.bytes)) return true;
  return ipv6_peer_on_link(peer.bytes, *shared_local_link_prefixes());
}

}  // namespace tavik::sync
