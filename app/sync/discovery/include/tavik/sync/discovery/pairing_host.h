#pragma once
// Which address this desktop gives phones for pairing: its DNS host name's
// first label with ".local" when that makes a valid host name, otherwise an
// IPv4 address of a usable adapter (the one the default route leaves from
// when it is a good one). The pairing window, the QR text, the sync status
// and the advertisement use the answer.
//
// Thread contract: any thread; each call reads the host name, the
// interfaces and the route afresh. The route probe sends nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/platform/network_interfaces.h"

namespace tavik::sync {

// The name the host gives when the system reports none.
inline constexpr std::string_view UNKNOWN_MACHINE = "unknown-machine";

// The host text for pairing ("<label>.local" or a dotted IPv4 address), or
// none when the name is unusable and no usable IPv4 address exists.
std::optional<std::string> pairing_host_address();

// A dotted IPv4 address of an adapter that is up and not point-to-point
// (never 0.0.0.0 or loopback), preferring addresses outside link-local and
// shared (carrier-grade NAT) space and, among those, the probe's address.
std::optional<std::string> pick_mdns_address();

// The choice itself, for a given enumeration and probe answer.
std::optional<std::array<std::uint8_t, 4>> choose_mdns_address(
    const std::vector<platform::InterfaceAddress>& interfaces, std::optional<std::array<std::uint8_t, 4>> probe);

// The local IPv4 address a UDP socket connected towards 192.0.2.1:9 gets
// (connecting sends nothing); none on any failure.
std::optional<std::array<std::uint8_t, 4>> route_probe_address();

// Test double: while an instance lives, the route probe answers `answer`.
// Not nestable.
class ScopedRouteProbeForTests {
 public:
  explicit ScopedRouteProbeForTests(std::optional<std::array<std::uint8_t, 4>> answer);
  ~ScopedRouteProbeForTests();
  ScopedRouteProbeForTests(const ScopedRouteProbeForTests&) = delete;
  ScopedRouteProbeForTests& operator=(const ScopedRouteProbeForTests&) = delete;
};

std::string dotted_ipv4(const std::array<std::uint8_t, 4>& address);

// The computer's host name as the system reports it, else "unknown-machine".
std::string machine_host_name();

}  // namespace tavik::sync
