// The local-link prefixes: which addresses count, their masking and order,
// the five-second cache, and a run on real links in a private namespace.

#include "tavik/sync/server/link_prefixes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include "tavik/testing/net_namespace.h"

namespace tavik::sync {
namespace {

using platform::AddressFamily;
using platform::InterfaceAddress;

std::array<std::uint8_t, 16> address_of(const char* text) {
  std::array<std::uint8_t, 16> out{};
  if (::inet_pton(AF_INET6, text, out.data()) != 1) ::inet_pton(AF_INET, text, out.data());
  return out;
}

// Builds an address that is up and has none of the excluding flags set here, so each test switches
// on just the one it is about.
InterfaceAddress address(const char* text, std::uint8_t prefix_len) {
  InterfaceAddress out;
  out.interface_name = "eth0";
  out.up = true;
  out.family = std::string_view(text).find(':') != std::string_view::npos ? AddressFamily::Ipv6 : AddressFamily::Ipv4;
  out.address = address_of(text);
  out.prefix_len = prefix_len;
  return out;
}

// The network is not masked here, so expected values have to be written with their host bits
// already zero.
LinkPrefix prefix(const char* network, std::uint8_t prefix_len) { return {address_of(network), prefix_len}; }

// The addresses of the documentation links (net_namespace.h) as the
// enumeration reports them, with the tun device open.
std::vector<InterfaceAddress> documentation_links() {
  std::vector<InterfaceAddress> out = {address("::1", 128),         address("127.0.0.1", 8),
                                       address("2001:db8:1:2::15", 64), address("2001:db8:1:2::16", 64),
                                       address("2001:db8:48::1", 48),   address("2001:db8:40::1", 40),
                                       address("fe80::1c", 64),         address("2001:db8:de::1", 64),
                                       address("192.0.2.1", 24),        address("2001:db8:7::1", 64),
                                       address("2001:db8:99::1", 64),   address("2001:db8:33::1", 64)};
  // The flags are set by position, so entries added to or moved within the list above shift their
  // meaning.
  out[7].deprecated = true;
  out[9].tentative = true;
  out[10].up = false;
  out[11].point_to_point = true;
  return out;
}

// Of twelve addresses, two are IPv4, four carry an excluding flag, and the pair ending in 15 and
// 16 shares one network. The one with length 40 does not count either, while length 48 does, which
// leaves these four in byte order.
const std::vector<LinkPrefix> DOCUMENTATION_PREFIXES = {prefix("::1", 128), prefix("2001:db8:1:2::", 64),
                                                        prefix("2001:db8:48::", 48), prefix("fe80::", 64)};

TEST(LinkPrefixes, KeepPreferredIpv6AddressesOfUpLinksMaskedSortedAndOnce) {
  EXPECT_EQ(link_prefixes_of(documentation_links()), DOCUMENTATION_PREFIXES);
}

TEST(LinkPrefixes, EdgeCases) {
  // IPv4 addresses never give a prefix, even on a link that is up.
  EXPECT_TRUE(link_prefixes_of({address("192.168.1.5", 24), address("10.0.0.1", 8)}).empty());
  auto down = address("2001:db8:1:2::15", 64);
  down.up = false;
  EXPECT_TRUE(link_prefixes_of({down}).empty());
  auto failed = address("2001:db8:1:2::15", 64);
  failed.dad_failed = true;
  EXPECT_TRUE(link_prefixes_of({failed}).empty());
  // A /48 keeps its first 48 bits; odd lengths cut inside a byte; a
  // length beyond 128 masks as 128 and is reported as given.
  EXPECT_EQ(link_prefixes_of({address("2001:db8:abcd:ffff::1", 48)}), std::vector{prefix("2001:db8:abcd::", 48)});
  // 52 bits are six whole bytes and half of the seventh, so ffff in the fourth group becomes f000.
  EXPECT_EQ(link_prefixes_of({address("2001:db8:abcd:ffff::1", 52)}), std::vector{prefix("2001:db8:abcd:f000::", 52)});
  EXPECT_EQ(link_prefixes_of({address("2001:db8::1", 200)}), (std::vector{LinkPrefix{address_of("2001:db8::1"), 200}}));
  // Equal networks of different lengths are two entries, the shorter first.
  EXPECT_EQ(link_prefixes_of({address("2001:db8::1", 64), address("2001:db8::2", 56)}),
            (std::vector{prefix("2001:db8::", 56), prefix("2001:db8::", 64)}));
}

// Stands in for the system's list of addresses and counts how often it is asked. The tests share
// it with the cache through a shared_ptr, so a new answer set by the test reaches the cache and
// the count is read from the same object.
class CountingEnumerator {
 public:
  std::expected<std::vector<InterfaceAddress>, std::string> operator()() {
    ++calls;
    return answer;
  }
  int calls = 0;
  std::expected<std::vector<InterfaceAddress>, std::string> answer = std::vector<InterfaceAddress>{};
};

TEST(LinkPrefixCacheTest, AListIsReusedForFiveSecondsThenMadeAfresh) {
  ManualSyncClock clock;
  auto enumerator = std::make_shared<CountingEnumerator>();
  enumerator->answer = std::vector{address("2001:db8:1:2::15", 64)};
  LinkPrefixCache cache(clock, [enumerator] { return (*enumerator)(); });

  EXPECT_EQ(cache.prefixes(), std::vector{prefix("2001:db8:1:2::", 64)});
  // An interface changes; within five seconds the old list stands.
  enumerator->answer = std::vector{address("2001:db8:9::1", 64)};
  // Four seconds after the first list the cache must not ask again, so the count stays at 1. One
  // more second makes exactly five, and that already brings a fresh list.
  clock.advance(std::chrono::seconds(4));
  EXPECT_EQ(cache.prefixes(), std::vector{prefix("2001:db8:1:2::", 64)});
  EXPECT_EQ(enumerator->calls, 1);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(cache.prefixes(), std::vector{prefix("2001:db8:9::", 64)});
  EXPECT_EQ(enumerator->calls, 2);
}

TEST(LinkPrefixCacheTest, AFailedEnumerationIsAnEmptyListCachedLikeAnyOther) {
  ManualSyncClock clock;
  auto enumerator = std::make_shared<CountingEnumerator>();
  enumerator->answer = std::unexpected(std::string("netlink socket: refused"));
  LinkPrefixCache cache(clock, [enumerator] { return (*enumerator)(); });
  EXPECT_TRUE(cache.prefixes().empty());
  // Enumeration would work from here on, but the empty list from the failure stands until its five
  // seconds are over, so a failing system is not asked at each call.
  enumerator->answer = std::vector{address("2001:db8:1:2::15", 64)};
  EXPECT_TRUE(cache.prefixes().empty());
  EXPECT_EQ(enumerator->calls, 1);
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(cache.prefixes().size(), 1U);
}

// Runs inside the namespace only (see the test below): the process's own
// list from the kernel's links.
TEST(LinkPrefixesInNamespace, AreThoseOfTheDocumentationLinks) {
  if (!testing::inside_net_namespace()) GTEST_SKIP() << "runs inside its namespace only";
  // The expected list assumes the tun device is open, so the descriptor is closed only after the
  // prefixes have been read.
  const int tun = testing::open_tun("doc3");
  ASSERT_GE(tun, 0);
  EXPECT_EQ(local_link_prefixes(), DOCUMENTATION_PREFIXES);
  ::close(tun);
}

TEST(LinkPrefixes, OfRealLinksInAPrivateNamespace) {
  // The inner run starts this same program again; the skip keeps it from opening a further
  // namespace.
  if (testing::inside_net_namespace()) GTEST_SKIP() << "the outer run";
  const auto run =
      testing::run_tests_in_net_namespace(testing::DOCUMENTATION_LINKS_SETUP, "LinkPrefixesInNamespace.*");
  // Refused means the system would not allow the namespace, which is no failure of the code under
  // test. Any other outcome has to be a pass.
  if (run.outcome != testing::NamespaceRun::Outcome::Refused) {
    EXPECT_EQ(run.outcome, testing::NamespaceRun::Outcome::Passed) << run.why;
    return;
  }
  std::cout << "[ NOTE     ] " << run.why << "; checking the same links through the fake enumeration\n";
  // Replaces the system's answer while it is in scope, so the cache below still goes through
  // platform::interface_addresses.
  platform::ScopedInterfaceAddressesForTests fake(documentation_links());
  LinkPrefixCache cache(system_sync_clock(), [] { return platform::interface_addresses(); });
  EXPECT_EQ(cache.prefixes(), DOCUMENTATION_PREFIXES);
  // One call to prefixes() asks for the addresses exactly once.
  EXPECT_EQ(fake.calls(), 1);
}

}  // namespace
}  // namespace tavik::sync
