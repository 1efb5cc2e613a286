#pragma once
// The mDNS (DNS-SD) announcement of an open pairing window, through the
// system's Avahi daemon: the service "_tavik-pair._tcp" named
// "tavik-<device id>" on host "tavik-<first 12 of the id>.local", port
// 7845, TXT v, id, tag, host and port in that order, announced only on
// the adapters that hold the pairing host's address.
//
// Dropping a PairingAdvert withdraws it without blocking: the withdrawal
// (goodbye packets) and the shutdown of the daemon connection run on a
// release thread. Name lookups run on a thread of their own and are given
// up after the lookup deadline. Both kinds of thread are owned here and
// joined by join_discovery_threads (at exit).
//
// Thread contract: any thread; run_pairing_advert blocks up to the lookup
// deadline plus the daemon's answers.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/platform/network_interfaces.h"

namespace tavik::sync {

inline constexpr std::string_view PAIRING_SERVICE_TYPE = "_tavik-pair._tcp";
inline constexpr std::chrono::milliseconds PAIRING_LOOKUP_DEADLINE{2000};

// An address with its family; IPv4 in the first four bytes.
struct IpAddress {
  platform::AddressFamily family = platform::AddressFamily::Ipv4;
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};

// One address of an adapter that is up, not point-to-point and not
// loopback: what the advertisement selects adapters from.
struct AdvertInterface {
  std::string name;
  IpAddress address;
  bool operator==(const AdvertInterface&) const = default;
};

// The system resolver's answer for a host name (port 0); none on failure.
using HostResolver = std::function<std::optional<std::vector<IpAddress>>(const std::string&)>;

struct AdvertOptions {
  std::chrono::milliseconds lookup_deadline = PAIRING_LOOKUP_DEADLINE;
  HostResolver resolve;  // none: getaddrinfo
};

class PairingAdvert {
 public:
  struct Responder;
  explicit PairingAdvert(std::shared_ptr<Responder> responder, std::string fullname);
  ~PairingAdvert();
  PairingAdvert(const PairingAdvert&) = delete;
  PairingAdvert& operator=(const PairingAdvert&) = delete;

  const std::string& fullname() const { return m_fullname; }

 private:
  std::shared_ptr<Responder> m_responder;
  std::string m_fullname;
};

// The adapters to announce on: those (sorted, each once) holding one of
// the host's addresses, or the preferred address. The host text itself
// when it is an address; else what the resolver gives within the deadline.
std::vector<std::string> advert_interface_names(const std::vector<AdvertInterface>& interfaces,
                                                const std::vector<IpAddress>& targets,
                                                const std::optional<IpAddress>& preferred);

// The usable adapters' addresses of an enumeration.
std::vector<AdvertInterface> advert_interfaces(const std::vector<platform::InterfaceAddress>& enumeration);

// The address a text spells (dotted IPv4 or IPv6), or none.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The advertised host: "tavik-" and the first 12 characters of the id,
// then ".local".
std::string advert_host_name(std::string_view device_id);

// Starts the announcement. Io "mDNS: no interface holds an address for
// {host}" when no adapter qualifies; Io "mDNS: {text}" when the daemon
// cannot be reached or refuses the record.
std::expected<std::unique_ptr<PairingAdvert>, std::string> run_pairing_advert(std::string_view device_id,
                                                                              std::string_view tag,
                                                                              std::string_view host,
                                                                              std::uint16_t port,
                                                                              const AdvertOptions& options = {});

// Joins every lookup and release thread started so far (at exit).
void join_discovery_threads();

}  // namespace tavik::sync
