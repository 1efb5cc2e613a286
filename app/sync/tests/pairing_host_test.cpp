// The address given to phones for pairing: the computer's name with
// ".local" when that is a valid host name, else the best IPv4 address of a
// usable adapter.

#include "tavik/sync/discovery/pairing_host.h"

#include <gtest/gtest.h>

#include "tavik/platform/host_name.h"
#include "tavik/sync/discovery/pairing_advert.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace tavik::sync {
namespace {

using platform::AddressFamily;
using platform::InterfaceAddress;
using Ipv4 = std::array<std::uint8_t, 4>;

// Checks how a computer picks the address it gives phones and which adapters it announces itself
// on, using invented adapter lists. The tables pass such lists straight to the choosing functions.
// The tests of pairing_host_address and run_pairing_advert install them through scoped overrides,
// which have to stay alive across the calls they serve. Both advert tests end in an error: one
// because no address is found for the name in time, the other because the system bus cannot be
// reached.
InterfaceAddress v4(const char* name, Ipv4 address, bool up = true, bool point_to_point = false) {
  InterfaceAddress entry;
  entry.interface_name = name;
  entry.up = up;
  entry.point_to_point = point_to_point;
  entry.family = AddressFamily::Ipv4;
  std::copy(address.begin(), address.end(), entry.address.begin());
  entry.prefix_len = 24;
  return entry;
}

// The address is fd00::1 whatever the name, so a test that wants an IPv6 match looks for exactly
// that text.
InterfaceAddress v6(const char* name) {
  InterfaceAddress entry;
  entry.interface_name = name;
  entry.up = true;
  entry.family = AddressFamily::Ipv6;
  entry.address = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  entry.prefix_len = 64;
  return entry;
}

TEST(PairingHost, TheAddressChoicePrefersOrdinaryAddressesAndTheRoutesOwn) {
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> interfaces;
    // What the route probe reported as the machine's own address; nullopt stands for a probe
    // without an answer.
    std::optional<Ipv4> probe;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"link-local loses to an ordinary address", {v4("eth0", {169, 254, 10, 3}), v4("wlan0", {10, 0, 0, 5})},
       std::nullopt, "10.0.0.5"},
      {"shared space alone is still an address", {v4("eth0", {100, 64, 1, 2})}, std::nullopt, "100.64.1.2"},
      {"the probe's preferred address wins", {v4("eth0", {10, 0, 0, 5}), v4("wlan0", {192, 168, 1, 3})},
       Ipv4{192, 168, 1, 3}, "192.168.1.3"},
      {"a probe address no adapter holds is ignored", {v4("eth0", {10, 0, 0, 5})}, Ipv4{192, 168, 9, 9}, "10.0.0.5"},
      {"a non-preferred probe address beats a later candidate",
       {v4("eth0", {169, 254, 1, 1}), v4("eth1", {169, 254, 2, 2})}, Ipv4{169, 254, 2, 2}, "169.254.2.2"},
      {"down, point-to-point, loopback, any and IPv6 are no candidates",
       {v4("eth0", {10, 0, 0, 5}, false), v4("ppp0", {10, 8, 0, 2}, true, true), v4("lo", {127, 0, 0, 1}),
        v4("dummy", {0, 0, 0, 0}), v6("eth1")},
       Ipv4{10, 0, 0, 5}, std::nullopt},
      {"nothing at all", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto chosen = choose_mdns_address(c.interfaces, c.probe);
    // The conditional keeps an empty choice empty instead of dereferencing it, so "no address"
    // compares equal to a row's nullopt.
    EXPECT_EQ(chosen ? std::optional(dotted_ipv4(*chosen)) : std::nullopt, c.chosen) << c.what;
  }
}

TEST(PairingHost, TheComputersNameServesWhenItMakesAValidHostName) {
  platform::ScopedInterfaceAddressesForTests interfaces(
      std::vector<InterfaceAddress>{v4("eth0", {169, 254, 10, 3}), v4("wlan0", {10, 0, 0, 5})});
  ScopedRouteProbeForTests probe(std::nullopt);
  struct Case {
    std::optional<std::string> name;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"Desk-PC", "Desk-PC.local"},
      {"desk.example.org", "desk.local"},  // the first label only
      {"desk_pc", "10.0.0.5"},             // "_" is no host-name character
      {std::string(300, 'a'), "10.0.0.5"},  // a label over 63 characters
      {"-desk", "10.0.0.5"},
      {"unknown-machine", "10.0.0.5"},
      {std::nullopt, "10.0.0.5"},  // no name: "unknown-machine"
      {".hidden", "10.0.0.5"},     // an empty first label
  };
  for (const Case& c : cases) {
    // The override lives for one row and is gone before the next row sets its own name.
    platform::ScopedHostNameForTests name(c.name);
    EXPECT_EQ(pairing_host_address(), c.host) << c.name.value_or("(none)");
  }
  // "desk_pc" fails as a host name, which forces the address path for the remaining checks. With
  // IPv6 alone, and again when listing the adapters fails, the result is nullopt and not an error.
  platform::ScopedHostNameForTests name(std::string("desk_pc"));
  interfaces.set(std::vector<InterfaceAddress>{v6("eth0")});
  EXPECT_EQ(pairing_host_address(), std::nullopt);
  interfaces.set(std::unexpected(std::string("netlink refused")));
  EXPECT_EQ(pairing_host_address(), std::nullopt);
  // The raw name is still returned here, although pairing_host_address turned it down as a host
  // name.
  EXPECT_EQ(machine_host_name(), "desk_pc");
}

// For well-formed literals only: value() throws when the text does not parse, so refusals are
// tested on parse_ip_address itself.
IpAddress ip(std::string_view text) { return parse_ip_address(text).value(); }

TEST(PairingAdvert, AdaptersAreChosenByTheHostsAddressesOrThePreferredOne) {
  // Entries are kept per address, not per adapter: six go in, and wlan0 plus both families of eth0
  // make the three that remain.
  const std::vector<AdvertInterface> interfaces = advert_interfaces(
      {v4("wlan0", {192, 168, 1, 20}), v4("eth0", {10, 0, 0, 5}), v6("eth0"), v4("lo", {127, 0, 0, 1}),
       v4("tun0", {10, 8, 0, 2}, true, true), v4("eth1", {10, 1, 0, 5}, false)});
  ASSERT_EQ(interfaces.size(), 3u) << "loopback, point-to-point and down adapters are never announced on";
  struct Case {
    const char* what;
    std::vector<IpAddress> targets;
    std::optional<IpAddress> preferred;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"an address host", {ip("192.168.1.20")}, std::nullopt, {"wlan0"}},
      {"both families of one adapter name it once", {ip("fd00::1"), ip("10.0.0.5")}, std::nullopt, {"eth0"}},
      {"sorted by name", {ip("192.168.1.20"), ip("10.0.0.5")}, std::nullopt, {"eth0", "wlan0"}},
      {"the preferred address alone", {}, ip("10.0.0.5"), {"eth0"}},
      {"an address no usable adapter holds", {ip("10.8.0.2"), ip("127.0.0.1")}, std::nullopt, {}},
  };
  // Names come back sorted and without repeats, whatever the order of targets: eth0 precedes wlan0
  // though wlan0's address was asked for first.
  for (const Case& c : cases) EXPECT_EQ(advert_interface_names(interfaces, c.targets, c.preferred), c.names) << c.what;
  EXPECT_EQ(parse_ip_address("PC.local"), std::nullopt);
  EXPECT_EQ(parse_ip_address("10.0.0.256"), std::nullopt);
  // The host name takes the first 12 of the identifier's 32 characters.
  EXPECT_EQ(advert_host_name("0123456789abcdef0123456789abcdef"), "tavik-0123456789ab.local");
}

TEST(PairingAdvert, ALookupPastItsDeadlineGivesNoTargetsAndItsLateAnswerIsDropped) {
  platform::ScopedInterfaceAddressesForTests interfaces(std::vector<InterfaceAddress>{v6("eth0")});
  // Without a probe answer there is no preferred address that could stand in for the missing
  // lookup result.
  ScopedRouteProbeForTests probe(std::nullopt);
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  AdvertOptions options;
  options.lookup_deadline = std::chrono::milliseconds(50);
  // Runs on the lookup thread and captures the test's locals by reference, so that thread has to
  // end before they go out of scope.
  options.resolve = [&](const std::string&) -> std::optional<std::vector<IpAddress>> {
    std::unique_lock lock(mutex);
    // The predicate covers a release that happens before the wait begins, as well as spurious
    // wake-ups.
    released.wait(lock, [&] { return release; });
    return std::vector<IpAddress>{ip("fd00::1")};  // eth0's address, too late
  };
  // "PC.local" is no address literal, so it goes to the resolver, which is still blocked when the
  // 50 ms run out.
  auto advert = run_pairing_advert("0123456789abcdef0123456789abcdef", "K7", "PC.local", 7845, options);
  ASSERT_FALSE(advert);
  EXPECT_EQ(advert.error(), "mDNS: no interface holds an address for PC.local");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // Must follow the release: joined earlier, the resolver would still be waiting for the flag and
  // the join would not return.
  join_discovery_threads();  // the lookup thread is owned and ends
}

TEST(PairingAdvert, WithoutADaemonTheStartFailsWithItsText) {
  platform::ScopedInterfaceAddressesForTests interfaces(std::vector<InterfaceAddress>{v4("lo", {10, 0, 0, 5})});
  const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer from getenv; the optional also tells an unset
  // variable from an empty one.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavik-test-bus", 1);
  auto advert = run_pairing_advert("0123456789abcdef0123456789abcdef", "K7", "10.0.0.5", 7845);
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // changed variable to later tests.
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  ASSERT_FALSE(advert);
  EXPECT_TRUE(advert.error().starts_with("mDNS: ")) << advert.error();
  // Shows that the address was matched and that the start failed at a later step.
  EXPECT_NE(advert.error(), "mDNS: no interface holds an address for 10.0.0.5");
}

}  // namespace
}  // namespace tavik::sync
