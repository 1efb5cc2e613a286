// The netlink enumeration of interface addresses, on real links made in a
// private network namespace, and its test double.

#include "tavik/platform/network_interfaces.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "tavik/testing/net_namespace.h"

namespace tavik::platform {
namespace {

std::array<std::uint8_t, 16> address_of(const char* text) {
  std::array<std::uint8_t, 16> out{};
  if (::inet_pton(AF_INET6, text, out.data()) != 1) ::inet_pton(AF_INET, text, out.data());
  return out;
}

// Returns a pointer into the given vector, valid only while that vector is neither changed nor
// destroyed, or nullptr when the address is not listed. The interface is not compared, so the
// first entry with the address is taken.
const InterfaceAddress* find(const std::vector<InterfaceAddress>& addresses, const char* text) {
  const auto wanted = address_of(text);
  const auto found =
      std::ranges::find_if(addresses, [&](const InterfaceAddress& a) { return a.address == wanted; });
  return found == addresses.end() ? nullptr : &*found;
}

// Runs inside the namespace only (see the test below).
TEST(NetworkInterfacesInNamespace, ReportLinksPrefixesAndStates) {
  if (!testing::inside_net_namespace()) GTEST_SKIP() << "runs inside its namespace only";
  // The tun link has its carrier only while this descriptor is open. It is therefore closed after
  // the last enumeration, and the checks below read the list already taken.
  const int tun = testing::open_tun("doc3");
  ASSERT_GE(tun, 0) << "the tun device could not be opened";
  // The kernel marks a link running once its carrier change has gone
  // through, a moment after the tun device is opened.
  auto addresses = interface_addresses();
  // Waits at most 100 times 50 ms, about 5 seconds. A failed enumeration ends the loop at once and
  // is reported by the assertion after it.
  for (int i = 0; i < 100 && addresses && !(find(*addresses, "2001:db8:33::1") && find(*addresses, "2001:db8:33::1")->up);
       ++i) {
    ::usleep(50'000);
    addresses = interface_addresses();
  }
  ::close(tun);
  ASSERT_TRUE(addresses) << addresses.error();

  const InterfaceAddress* plain = find(*addresses, "2001:db8:1:2::15");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->interface_name, "doc0");
  EXPECT_EQ(plain->family, AddressFamily::Ipv6);
  EXPECT_EQ(plain->prefix_len, 64);
  EXPECT_TRUE(plain->up);
  EXPECT_FALSE(plain->point_to_point);
  EXPECT_TRUE(plain->preferred());

  EXPECT_EQ(find(*addresses, "2001:db8:48::1")->prefix_len, 48);
  EXPECT_EQ(find(*addresses, "2001:db8:40::1")->prefix_len, 40);
  // A deprecated address is still listed, with its link's state, but must not count as preferred.
  EXPECT_TRUE(find(*addresses, "2001:db8:de::1")->deprecated);
  EXPECT_FALSE(find(*addresses, "2001:db8:de::1")->preferred());
  // Tentative belongs to the address, whose duplicate check has not finished, and up belongs to
  // the link, so both can be true together.
  EXPECT_TRUE(find(*addresses, "2001:db8:7::1")->tentative);
  EXPECT_TRUE(find(*addresses, "2001:db8:7::1")->up);
  EXPECT_FALSE(find(*addresses, "2001:db8:99::1")->up);
  EXPECT_TRUE(find(*addresses, "2001:db8:33::1")->point_to_point);
  EXPECT_TRUE(find(*addresses, "2001:db8:33::1")->up);

  const InterfaceAddress* v4 = find(*addresses, "192.0.2.1");
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(v4->family, AddressFamily::Ipv4);
  EXPECT_EQ(v4->prefix_len, 24);
  EXPECT_EQ(find(*addresses, "::1")->interface_name, "lo");
  EXPECT_EQ(find(*addresses, "::1")->prefix_len, 128);
}

TEST(NetworkInterfaces, EnumerateRealLinksInAPrivateNamespace) {
  // Keeps a run that is already inside the namespace from asking for another one.
  if (testing::inside_net_namespace()) GTEST_SKIP() << "the outer run";
  const auto run =
      testing::run_tests_in_net_namespace(testing::DOCUMENTATION_LINKS_SETUP, "NetworkInterfacesInNamespace.*");
  // A refused namespace does not fail the test as long as the enumeration itself works here; an
  // outcome that is neither Refused nor Passed does.
  if (run.outcome == testing::NamespaceRun::Outcome::Refused) {
    // Without a namespace of our own only this machine's links can be
    // asked about, whatever they are.
    std::cout << "[ NOTE     ] " << run.why << "; enumerating this namespace's links instead\n";
    const auto addresses = interface_addresses();
    ASSERT_TRUE(addresses) << addresses.error();
    return;
  }
  EXPECT_EQ(run.outcome, testing::NamespaceRun::Outcome::Passed) << run.why;
}

TEST(NetworkInterfaces, TheTestDoubleAnswersAndCounts) {
  InterfaceAddress address;
  address.interface_name = "eth9";
  address.up = true;
  {
    ScopedInterfaceAddressesForTests fake(std::vector<InterfaceAddress>{address});
    EXPECT_EQ(interface_addresses().value(), std::vector<InterfaceAddress>{address});
    fake.set(std::unexpected(std::string("netlink socket: refused")));
    EXPECT_EQ(interface_addresses().error(), "netlink socket: refused");
    // One call came before set and one after it: replacing the answer does not reset the count.
    EXPECT_EQ(fake.calls(), 2);
  }
}

}  // namespace
}  // namespace tavik::platform
