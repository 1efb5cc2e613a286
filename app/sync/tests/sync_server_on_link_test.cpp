// The sync server's on-link rule with real interfaces: the test binary runs
// its inside cases again in a network namespace of its own (`unshare -rn`),
// where it adds a veth pair with documentation and link-local addresses,
// and connects to the server from each address: the on-link rule, each
// full address's share beside the total of its /64, and a paired phone's
// hellos beside other devices and many addresses of its own /64. Where the
// kernel refuses the namespace or the interfaces, the test says so and
// skips.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "on_link_namespace.h"

namespace tavik::sync::test {
namespace {

TEST(SyncServerOnLink, RunsItsCasesInANetworkNamespace) {
  run_cases_in_a_namespace("SyncServerOnLinkInside.*:*/SyncServerOnLinkNeighbours.*");
}

// IPv6 peers on a link of this machine are served and others closed before
// the handshake; IPv4 peers are served whatever their network.
TEST_F(SyncServerOnLinkInside, PeersOnALinkAreServedAndOthersClosedBeforeTheHandshake) {
  struct Case {
    const char* source;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1", 200},             // IPv4 (seen IPv4-mapped) from an on-link subnet
      {"10.0.0.1", "192.0.2.1", 200},              // IPv4 from any other network (a VPN, a routed guest network)
      {"2001:db8:1::1", "2001:db8:1::1", 200},     // IPv6 inside an on-link /64
      {"2001:db8:20::1", "2001:db8:1::1", 0},      // IPv6 inside a /40 only
      {"127.0.0.1", "127.0.0.1", 200},             // loopback
      {"::1", "::1", 200},
  };
  for (const Case& c : cases) EXPECT_EQ(hello_from(c.source, c.target), c.status) << c.source;
  EXPECT_FALSE(logged(m_log, "sync: ::ffff:10.0.0.1 is off this machine's link"));
  // An IPv6 peer is counted, and named, by its /64.
  EXPECT_TRUE(logged(m_log, "sync: 2001:db8:20::/64 is off this machine's link; the connection is closed"));
}

// Every full address has its own share of connections that have not
// proven themselves, and the addresses of one /64 a looser total between
// them. Eight connections of a device that is not paired, past their
// handshakes, from one address hold its share: eight more from it wait and
// a seventeenth is closed at once, while four more addresses of the /64
// are served up to its total of twelve. A thirteenth of the /64, once they are past the grace, takes the
// place of one from the address that holds the most, and the phone, of the
// same /64, is served beside them all.
TEST_F(SyncServerOnLinkInside, EachAddressHasItsShareAndItsSlash64ALooserTotal) {
  restart_with_the_apps_deadlines();
  const std::string server = "2001:db8:1::1";
  std::vector<std::unique_ptr<PhoneStream>> device;
  for (int i = 0; i < 8; ++i) {
    device.push_back(phone_stream("2001:db8:1::16", server, {}, &m_stranger));
    ASSERT_TRUE(device.back()) << i;
  }
  // Eight more wait, unread, for a place of its share; a seventeenth is
  // closed at once.
  std::vector<int> waiting;
  for (int i = 0; i < 8; ++i) waiting.push_back(tcp_from("2001:db8:1::16", server));
  const int seventeenth = tcp_from("2001:db8:1::16", server);
  ASSERT_GE(seventeenth, 0);
  EXPECT_TRUE(closed_by_server(seventeenth)) << "the address holds its share already, and as many wait";
  ::close(seventeenth);
  EXPECT_EQ(std::ranges::count_if(waiting, closed_by_now), 0);
  for (const int fd : waiting) ::close(fd);
  std::vector<std::unique_ptr<PhoneStream>> others;
  for (const char* other : {"2001:db8:1::17", "2001:db8:1::18", "2001:db8:1::19", "2001:db8:1::20"}) {
    others.push_back(phone_stream(other, server, {}, &m_stranger));
    ASSERT_TRUE(others.back()) << other << ": the /64 holds fewer than its total";
  }
  let_the_neighbours_settle();
  const auto thirteenth = phone_stream("2001:db8:1::21", server, {}, &m_stranger);
  ASSERT_TRUE(thirteenth) << "a newcomer of a /64 at its total is taken";
  // Which connections are still served: a request on each (the stranger's
  // is answered 401, and answered all the same).
  int device_served = 0;
  for (const auto& stream : device) device_served += hello_on(*stream) != 0 ? 1 : 0;
  int others_served = 0;
  for (const auto& stream : others) others_served += hello_on(*stream) != 0 ? 1 : 0;
  EXPECT_EQ(device_served, 7) << "one of the address that holds the most made way";
  EXPECT_EQ(others_served, 4);
  EXPECT_EQ(hello_on(*thirteenth), 401);
  EXPECT_EQ(hello_from("2001:db8:1::29", server), 200);
  EXPECT_EQ(hello_from("2001:db8:3::1", server), 200);
  EXPECT_TRUE(logged(m_log, "sync: an address of 2001:db8:1::/64 already holds 8 connections; this one is dropped"));
}

// What the phone's neighbours on its /64 do while it says hello.
enum class Neighbours {
  // One device holds eight connections in a stalled handshake and opens a
  // new one as soon as the server closes one.
  OneDeviceReopensAtOnce,
  // The same, its eight connections opened apart, so that the server ends
  // them at different times.
  OneDeviceStaggered,
  // One device opens 5.5 connections a second, each held 1.5 s after its
  // handshake: about eight at any time.
  OneDeviceAtFiveAndAHalfASecond,
  // Sixty-four addresses of the /64 each hold a stalled handshake and open
  // a new one as soon as the server closes it.
  SixtyFourAddresses,
};

struct NeighbourCase {
  const char* name;
  Neighbours neighbours;
  // The device's address, or the first 64 addresses' stem.
  const char* device;
  const char* phone;
  const char* target;
  // Appended to each address made from the stem (a link-local one's
  // interface).
  const char* scope;
};

class SyncServerOnLinkNeighbours : public SyncServerOnLinkInside,
                                   public ::testing::WithParamInterface<NeighbourCase> {};

// The paired phone's hellos, each on a new connection, at the app's own
// deadlines, beside its neighbours: at least nine of ten are answered.
TEST_P(SyncServerOnLinkNeighbours, APairedPhoneIsAnswered) {
  const NeighbourCase& c = GetParam();
  restart_with_the_apps_deadlines();
  using std::chrono::milliseconds;
  const std::vector<std::string> eight(8, c.device);
  std::vector<std::unique_ptr<hostile::StalledHandshakes>> stalled;
  std::unique_ptr<hostile::HandshakeStorm> storm;
  std::size_t wanted = 8;
  switch (c.neighbours) {
    case Neighbours::OneDeviceReopensAtOnce:
      stalled.push_back(std::make_unique<hostile::StalledHandshakes>(port(), eight, milliseconds(500), c.target));
      break;
    case Neighbours::OneDeviceStaggered:
      for (int i = 0; i < 8; ++i) {
        if (i > 0) std::this_thread::sleep_for(milliseconds(375));
        stalled.push_back(std::make_unique<hostile::StalledHandshakes>(port(), std::vector<std::string>{c.device},
                                                                      milliseconds(500), c.target));
      }
      break;
    case Neighbours::OneDeviceAtFiveAndAHalfASecond:
      storm = std::make_unique<hostile::HandshakeStorm>(port(), std::vector<std::string>{c.device}, 5.5,
                                                        milliseconds(1500), c.target);
      break;
    case Neighbours::SixtyFourAddresses: {
      std::vector<std::string> sources;
      for (int i = 0; i < 64; ++i) sources.push_back(fmt::format("{}{:x}{}", c.device, 0x100 + i, c.scope));
      stalled.push_back(std::make_unique<hostile::StalledHandshakes>(port(), sources, milliseconds(500), c.target));
      wanted = 64;
      break;
    }
  }
  // They are under way: each has opened its connections.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto under_way = [&] {
    std::size_t opened = storm ? storm->handshakes() : 0;
    for (const auto& each : stalled) opened += each->opened();
    return opened >= wanted;
  };
  while (!under_way() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(under_way()) << "the neighbours never got going";
  let_the_neighbours_settle();
  const int answered = hellos_answered_from(c.phone, c.target, 10);
  RecordProperty("hellos_answered", answered);
  std::printf("count: %s: the paired phone's hellos answered: %d of 10\n", c.name, answered);
  EXPECT_GE(answered, 9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SyncServerOnLinkNeighbours,
    ::testing::Values(
        NeighbourCase{"Slash64DeviceReopensAtOnce", Neighbours::OneDeviceReopensAtOnce, "2001:db8:1::16",
                      "2001:db8:1::29", "2001:db8:1::1", ""},
        NeighbourCase{"Slash64DeviceStaggered", Neighbours::OneDeviceStaggered, "2001:db8:1::16", "2001:db8:1::29",
                      "2001:db8:1::1", ""},
        NeighbourCase{"Slash64DeviceAtFiveAndAHalfASecond", Neighbours::OneDeviceAtFiveAndAHalfASecond,
                      "2001:db8:1::16", "2001:db8:1::29", "2001:db8:1::1", ""},
        NeighbourCase{"Slash64SixtyFourAddresses", Neighbours::SixtyFourAddresses, "2001:db8:1::", "2001:db8:1::29",
                      "2001:db8:1::1", ""},
        NeighbourCase{"OtherSlash64BesideADevice", Neighbours::OneDeviceReopensAtOnce, "2001:db8:1::16",
                      "2001:db8:3::1", "2001:db8:1::1", ""},
        NeighbourCase{"LinkLocalDeviceReopensAtOnce", Neighbours::OneDeviceReopensAtOnce, "fe80::16%tv0",
                      "fe80::29%tv0", "fe80::1%tv0", ""},
        NeighbourCase{"LinkLocalDeviceStaggered", Neighbours::OneDeviceStaggered, "fe80::16%tv0", "fe80::29%tv0",
                      "fe80::1%tv0", ""},
        NeighbourCase{"LinkLocalSixtyFourAddresses", Neighbours::SixtyFourAddresses, "fe80::", "fe80::29%tv0",
                      "fe80::1%tv0", "%tv0"}),
    [](const ::testing::TestParamInfo<NeighbourCase>& info) { return std::string(info.param.name); });

// A flood from many addresses of one /64 holds its total at most: sixty-four
// addresses each finish two handshakes a second and hold each connection
// three seconds without a request. Idle connections of the phone from
// another /64 outlast it, and the phone, over IPv4, is answered. The idle
// connections wait through the phone's ten hellos, which a loaded machine
// may stretch past the app's ten seconds for a request's head: that
// deadline is not what is measured (the flood's connections end at three
// seconds), so it is longer than the test here.
TEST_F(SyncServerOnLinkInside, AFloodOfOneSlash64LeavesOtherPrefixesTheirConnections) {
  restart_with_the_apps_deadlines(std::chrono::minutes(5));
  std::vector<std::string> sources;
  for (int i = 0; i < 64; ++i) sources.push_back(fmt::format("2001:db8:1::{:x}", 0x100 + i));
  hostile::HandshakeStorm flood(port(), sources, 2, std::chrono::milliseconds(3000), "2001:db8:1::1");
  // A loaded machine may take half a minute for the flood's first 64
  // handshakes; only a flood that never gets going ends the test here.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (flood.handshakes() < 64 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(flood.handshakes(), 64u) << "the flood never got going";
  std::vector<std::unique_ptr<PhoneStream>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(phone_stream("2001:db8:3::1", "2001:db8:1::1"));
    ASSERT_TRUE(idle.back()) << i;
  }
  const std::size_t before = flood.handshakes() + flood.failures();
  const int answered = hellos_answered_from("192.0.2.1", "192.0.2.1", 10);
  std::printf("count: flood of one /64: the IPv4 phone's hellos answered: %d of 10\n", answered);
  EXPECT_GE(answered, 9);
  EXPECT_GE(flood.handshakes() + flood.failures() - before, 64u) << "the flood went on meanwhile";
  int kept = 0;
  for (const auto& phone : idle) kept += hello_on(*phone) == 200 ? 1 : 0;
  std::printf("count: flood of one /64: idle connections of another /64 kept: %d of 4\n", kept);
  EXPECT_EQ(kept, 4);
}

}  // namespace
}  // namespace tavik::sync::test
