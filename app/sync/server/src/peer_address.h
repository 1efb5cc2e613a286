#pragma once
// A peer's address as the sync server keeps it: sixteen bytes in IPv6 form,
// an IPv4 peer as its IPv4-mapped address, so that both kinds of listening
// socket give one key and looking a peer up allocates nothing. Its text is
// the form the socket gave it in: dotted from an IPv4 socket, the IPv6
// form (::ffff:192.0.2.7 for an IPv4 peer) from the dual-stack one.
//
// Thread contract: a plain value.

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::sync {

struct PeerAddress {
  std::array<std::uint8_t, 16> bytes{};
  // The family of the socket address it came from.
  sa_family_t family = AF_INET6;

  // An AF_INET or AF_INET6 socket address; anything else gives ::.
  static PeerAddress of(const sockaddr_storage& address);
  // "192.0.2.7" or "2001:db8::1"; none when the text is neither.
  static std::optional<PeerAddress> parse(std::string_view text);

  bool is_ipv4() const;
  // The IPv4 address of an IPv4-mapped one.
  std::array<std::uint8_t, 4> ipv4() const { return {bytes[12], bytes[13], bytes[14], bytes[15]}; }
  std::string text() const;

  // The same peer, whichever socket it came from.
  auto operator<=>(const PeerAddress& other) const { return bytes <=> other.bytes; }
  bool operator==(const PeerAddress& other) const { return bytes == other.bytes; }
};

// What the rules that must hold one host as one count a peer by: the
// total of connections of one /64, the refusal log's episodes, and the
// first step of the choice of who makes way. An IPv4 peer, IPv4-mapped
// ones included, is its own address. An IPv6 peer is its /64: a host picks
// addresses inside its /64 at will (privacy addresses), so one host with
// many addresses would otherwise pass every per-address limit. Loopback
// (::1) stays itself. (Each address's own share, its rate and whether a
// paired phone used it lately are the full address's: the devices of one
// home network share its /64.)
struct PeerKey {
  std::array<std::uint8_t, 16> bytes{};
  // 64 for an IPv6 prefix, else 128.
  std::uint8_t prefix_len = 128;
  sa_family_t family = AF_INET6;

  static PeerKey of(const PeerAddress& peer);
  // The address's text, or the prefix's ("2001:db8:1::/64").
  std::string text() const;

  auto operator<=>(const PeerKey& other) const {
    if (const auto order = bytes <=> other.bytes; order != 0) return order;
    return prefix_len <=> other.prefix_len;
  }
  bool operator==(const PeerKey& other) const { return bytes == other.bytes && prefix_len == other.prefix_len; }
};

}  // namespace tavik::sync
