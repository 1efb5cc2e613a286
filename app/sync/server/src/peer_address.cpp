/*
 * Converts socket addresses and text into one 16-byte form, and that form into the coarser key
 * that counts an IPv6 /64 as one peer. Equality looks at the bytes alone; the family kept beside
 * them only decides how the text is written.
 */
#include "peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tavik::sync {

namespace {

PeerAddress mapped(const in_addr& ipv4) {
  PeerAddress peer;
  peer.family = AF_INET;
  peer.bytes[10] = 0xFF;
  peer.bytes[11] = 0xFF;
  std::memcpy(peer.bytes.data() + 12, &ipv4, 4);
  return peer;
}

}  // namespace

PeerAddress PeerAddress::of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return mapped(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  PeerAddress peer;
  if (address.ss_family == AF_INET6) {
    std::memcpy(peer.bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
  }
  return peer;
}

std::optional<PeerAddress> PeerAddress::parse(std::string_view text) {
  // inet_pton needs a terminating null, which a string_view does not promise.
  const std::string terminated(text);
  in_addr ipv4{};
  if (::inet_pton(AF_INET, terminated.c_str(), &ipv4) == 1) return mapped(ipv4);
  PeerAddress peer;
  if (::inet_pton(AF_INET6, terminated.c_str(), peer.bytes.data()) == 1) return peer;
  return std::nullopt;
}

bool PeerAddress::is_ipv4() const {
  return std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) && bytes[10] == 0xFF &&
         bytes[11] == 0xFF;
}

std::string PeerAddress::text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET) {
    ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  }
  return text;
}

PeerKey PeerKey::of(const PeerAddress& peer) {
  PeerKey key{.bytes = peer.bytes, .prefix_len = 128, .family = peer.family};
  constexpr std::array<std::uint8_t, 16> LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Judged by the bytes, not the family, so an IPv4 peer of the dual-stack socket also keeps its
  // full address.
  if (peer.is_ipv4() || peer.bytes == LOOPBACK) return key;
  // 2001:db8:1:2:a::5 becomes 2001:db8:1:2::, the same key as its neighbours in that /64.
  std::fill(key.bytes.begin() + 8, key.bytes.end(), std::uint8_t{0});
  key.prefix_len = 64;
  key.family = AF_INET6;
  return key;
}

std::string PeerKey::text() const {
  const PeerAddress address{.bytes = bytes, .family = family};
  return prefix_len == 128 ? address.text() : address.text() + "/64";
}

}  // namespace tavik::sync
