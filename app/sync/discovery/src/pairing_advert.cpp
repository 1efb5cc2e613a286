/*
 * Publishes the pairing service over mDNS through the Avahi daemon for as long as a PairingAdvert
 * lives. The host is turned into addresses, these are matched against the machine's usable
 * interfaces, and the service is registered on the matching ones only. One Responder holds the
 * Avahi objects, so an early error return frees whatever exists by then. Name lookups and the
 * withdrawal run on discovery threads because both can block.
 */
#include "tavik/sync/discovery/pairing_advert.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "discovery_threads.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/sync/discovery/pairing_host.h"

namespace tavik::sync {

namespace {

using platform::AddressFamily;

std::string avahi_text(int error) { return std::string("mDNS: ") + avahi_strerror(error); }

// None means the lookup failed; an empty list means it succeeded without an IPv4 or IPv6 address.
std::optional<std::vector<IpAddress>> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), "0", &hints, &found) != 0) return std::nullopt;
  std::vector<IpAddress> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    IpAddress address;
    if (at->ai_family == AF_INET) {
      address.family = AddressFamily::Ipv4;
      // Copied in network byte order, so bytes[0] is the first octet, which is_loopback relies on.
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr, 4);
    } else if (at->ai_family == AF_INET6) {
      address.family = AddressFamily::Ipv6;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

// The resolver's answer within the deadline; a late answer is dropped.
std::vector<IpAddress> lookup_within(const std::string& host, const AdvertOptions& options) {
  // Held by shared_ptr from both sides: after a timeout the caller is gone, and the resolver
  // thread still needs somewhere to write its answer.
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::vector<IpAddress> addresses;
  };
  auto shared = std::make_shared<Shared>();
  HostResolver resolve = options.resolve ? options.resolve : HostResolver(system_resolve);
  start_discovery_thread([shared, resolve = std::move(resolve), host] {
    // Resolved before the lock is taken, since the waiting caller needs the mutex to wake at its
    // deadline.
    auto addresses = resolve(host);
    std::lock_guard lock(shared->mutex);
    // Set for a failed lookup too, so the caller gets an empty list at once instead of waiting out
    // the deadline.
    shared->done = true;
    if (addresses) shared->addresses = std::move(*addresses);
    shared->answered.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  if (!shared->answered.wait_for(lock, options.lookup_deadline, [&] { return shared->done; })) {
    TAVIK_LOG_DEBUG(log_target::ADVERT, "sync: lookup of {} gave no answer in time", host);
    return {};
  }
  return shared->addresses;
}

bool is_loopback(const IpAddress& address) {
  if (address.family == AddressFamily::Ipv4) return address.bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> V6_LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address.bytes == V6_LOOPBACK;
}

AvahiAddress avahi_address_of(const IpAddress& address) {
  AvahiAddress out{};
  if (address.family == AddressFamily::Ipv4) {
    out.proto = AVAHI_PROTO_INET;
    std::memcpy(&out.data.ipv4.address, address.bytes.data(), 4);
  } else {
    out.proto = AVAHI_PROTO_INET6;
    std::memcpy(out.data.ipv6.address, address.bytes.data(), 16);
  }
  return out;
}

void on_client_state(AvahiClient*, AvahiClientState state, void*) {
  if (state == AVAHI_CLIENT_FAILURE) TAVIK_LOG_WARN(log_target::ADVERT, "sync: mDNS daemon connection lost");
}

// Runs as the daemon reports progress, possibly after run_pairing_advert has returned. A collision
// or failure seen here therefore reaches the log and not the caller.
void on_group_state(AvahiEntryGroup*, AvahiEntryGroupState state, void*) {
  if (state == AVAHI_ENTRY_GROUP_COLLISION)
    TAVIK_LOG_WARN(log_target::ADVERT, "sync: mDNS name collision; not advertised");
  if (state == AVAHI_ENTRY_GROUP_FAILURE) TAVIK_LOG_WARN(log_target::ADVERT, "sync: mDNS registration failed");
}

}  // namespace

// Owns the Avahi objects in the order they depend on each other: the group belongs to the client,
// and the client is driven by the poll. Copying is off because two owners would free them twice.
struct PairingAdvert::Responder {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  // Set once the poll thread has started; error paths before that leave it false, and the
  // destructor then skips the stop.
  bool running = false;

  Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Withdraws the records (the daemon sends the goodbyes) and closes the
  // connection to the daemon.
  ~Responder() {
    // The event thread has to stop first, as it could otherwise run callbacks on a group or client
    // being freed. The rest goes in reverse order of creation.
    if (poll != nullptr && running) avahi_threaded_poll_stop(poll);
    if (group != nullptr) avahi_entry_group_free(group);
    if (client != nullptr) avahi_client_free(client);
    if (poll != nullptr) avahi_threaded_poll_free(poll);
  }
};

PairingAdvert::PairingAdvert(std::shared_ptr<Responder> responder, std::string fullname)
    : m_responder(std::move(responder)), m_fullname(std::move(fullname)) {}

PairingAdvert::~PairingAdvert() {
  // The withdrawal talks to the daemon; it runs on a thread of its own so
  // a release under the pairing lock never waits for it.
  start_discovery_thread([responder = std::move(m_responder), name = m_fullname]() mutable {
    responder.reset();
    TAVIK_LOG_DEBUG(log_target::ADVERT, "sync: withdrew {}", name);
  });
}

// Accepts numeric addresses only and never looks up a name, so none tells run_pairing_advert to
// treat the text as a host name.
std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  IpAddress address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AddressFamily::Ipv4;
    return address;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AddressFamily::Ipv6;
    return address;
  }
  return std::nullopt;
}

// Uses at most the first 12 characters of the id: 0123456789abcdef gives tavik-0123456789ab.local.
// A shorter id is used whole.
std::string advert_host_name(std::string_view device_id) {
  return "tavik-" + std::string(device_id.substr(0, 12)) + ".local";
}

// Keeps one entry per address, so an interface with an IPv4 and an IPv6 address appears twice
// under the same name.
std::vector<AdvertInterface> advert_interfaces(const std::vector<platform::InterfaceAddress>& enumeration) {
  std::vector<AdvertInterface> usable;
  for (const auto& entry : enumeration) {
    if (!entry.up || entry.point_to_point) continue;
    AdvertInterface interface{.name = entry.interface_name,
                              .address = {.family = entry.family, .bytes = entry.address}};
    // An IPv4 address fills only the first four bytes; the rest are zeroed so leftovers cannot
    // make equal addresses differ in the later comparison.
    if (entry.family == AddressFamily::Ipv4) std::fill(interface.address.bytes.begin() + 4, interface.address.bytes.end(), 0);
    if (is_loopback(interface.address)) continue;
    usable.push_back(std::move(interface));
  }
  return usable;
}

// Picks the interfaces that hold a target or the preferred address. If eth0 holds two targets and
// wlan0 the preferred address, the result is eth0, wlan0: sorting puts equal names side by side,
// so that unique can drop the repeat.
std::vector<std::string> advert_interface_names(const std::vector<AdvertInterface>& interfaces,
                                                const std::vector<IpAddress>& targets,
                                                const std::optional<IpAddress>& preferred) {
  std::vector<std::string> names;
  for (const auto& interface : interfaces) {
    const bool targeted = std::find(targets.begin(), targets.end(), interface.address) != targets.end();
    if (targeted || (preferred && *preferred == interface.address)) names.push_back(interface.name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::expected<std::unique_ptr<PairingAdvert>, std::string> run_pairing_advert(std::string_view device_id,
                                                                              std::string_view tag,
                                                                              std::string_view host,
                                                                              std::uint16_t port,
                                                                              const AdvertOptions& options) {
  // A failed enumeration counts as no interfaces and ends in the error for an empty choice below.
  auto enumeration = platform::interface_addresses();
  const std::vector<AdvertInterface> interfaces =
      advert_interfaces(enumeration ? *enumeration : std::vector<platform::InterfaceAddress>{});
  std::vector<IpAddress> targets;
  std::optional<IpAddress> preferred;
  // A literal address must itself be on an interface. For a name, the address picked for mDNS also
  // counts, so a lookup that times out or gives only loopback addresses can still leave an
  // interface to advertise on.
  if (auto literal = parse_ip_address(host)) {
    targets.push_back(*literal);
  } else {
    if (auto picked = pick_mdns_address()) preferred = parse_ip_address(*picked);
    targets = lookup_within(std::string(host), options);
  }
  const std::vector<std::string> chosen = advert_interface_names(interfaces, targets, preferred);
  if (chosen.empty()) return std::unexpected("mDNS: no interface holds an address for " + std::string(host));

  auto responder = std::make_shared<PairingAdvert::Responder>();
  responder->poll = avahi_threaded_poll_new();
  if (responder->poll == nullptr) return std::unexpected(avahi_text(AVAHI_ERR_NO_MEMORY));
  int error = 0;
  // With no flags set, a daemon that is not running makes this call fail at once instead of
  // leaving the client waiting for it to appear.
  responder->client =
      avahi_client_new(avahi_threaded_poll_get(responder->poll), AvahiClientFlags(0), on_client_state, nullptr, &error);
  if (responder->client == nullptr) return std::unexpected(avahi_text(error));
  responder->group = avahi_entry_group_new(responder->client, on_group_state, nullptr);
  if (responder->group == nullptr) return std::unexpected(avahi_text(avahi_client_errno(responder->client)));

  const std::string instance = "tavik-" + std::string(device_id);
  const std::string host_name = advert_host_name(device_id);
  // Avahi keeps the list newest first and writes it oldest first, so the
  // record carries the pairs in the order added.
  AvahiStringList* txt = nullptr;
  const std::string port_text = std::to_string(port);
  const std::pair<const char*, std::string> pairs[] = {
      {"v", "2"}, {"id", std::string(device_id)}, {"tag", std::string(tag)}, {"host", std::string(host)},
      {"port", port_text}};
  // Each call returns the new head of the list, which has to replace the old one.
  for (const auto& [key, value] : pairs) txt = avahi_string_list_add_pair(txt, key, value.c_str());
  // Takes ownership after the last pair is added, so the list is freed on every return below.
  const auto free_txt = std::unique_ptr<AvahiStringList, void (*)(AvahiStringList*)>(txt, avahi_string_list_free);

  for (const std::string& name : chosen) {
    // Avahi wants the interface number; 0 is if_nametoindex's answer for a name that does not
    // exist, for instance one that vanished since the enumeration.
    const auto index = static_cast<AvahiIfIndex>(::if_nametoindex(name.c_str()));
    if (index == 0) return std::unexpected("mDNS: no interface " + name);
    const std::string type(PAIRING_SERVICE_TYPE);
    // The service points at this advert's own host name, not the machine's, so the group must also
    // publish that name's addresses, as the loop below does.
    int added = avahi_entry_group_add_service_strlst(responder->group, index, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                     instance.c_str(), type.c_str(), nullptr, host_name.c_str(), port,
                                                     txt);
    if (added < 0) return std::unexpected(avahi_text(added));
    for (const auto& interface : interfaces) {
      if (interface.name != name) continue;
      AvahiAddress address = avahi_address_of(interface.address);
      // An address the daemon will not publish (its IPv6 switched off)
      // leaves the others and the service standing.
      added = avahi_entry_group_add_address(responder->group, index, address.proto, AVAHI_PUBLISH_NO_REVERSE,
                                            host_name.c_str(), &address);
      if (added < 0)
        TAVIK_LOG_DEBUG(log_target::ADVERT, "sync: mDNS address on {} not published: {}", name, avahi_strerror(added));
    }
  }
  // Nothing is announced until the commit, so an error return above leaves no partial advert on
  // the network.
  if (const int committed = avahi_entry_group_commit(responder->group); committed < 0) {
    return std::unexpected(avahi_text(committed));
  }
  // Started last: until then this thread alone uses the client and group and needs no lock.
  // Afterwards, calls on them must hold the threaded poll's lock or wait until it is stopped.
  if (avahi_threaded_poll_start(responder->poll) < 0) return std::unexpected(avahi_text(AVAHI_ERR_FAILURE));
  responder->running = true;

  std::string joined;
  for (const std::string& name : chosen) joined += (joined.empty() ? "" : ", ") + name;
  TAVIK_LOG_INFO(log_target::ADVERT, "sync: advertising the pairing key's tag on {}", joined);
  return std::make_unique<PairingAdvert>(std::move(responder), instance + "." + std::string(PAIRING_SERVICE_TYPE) +
                                                                   ".local.");
}

}  // namespace tavik::sync
