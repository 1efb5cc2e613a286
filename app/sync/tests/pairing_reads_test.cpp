// The pairing bodies' budget: how many hold a place, from how many
// addresses, which of them gives its place up to a newcomer, and who takes
// a place that comes free.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pairing_reads.h"

namespace tavik::sync {
// Its own namespace: a unity build puts this file beside other tests.
namespace pairing_reads_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point T0 = Clock::time_point() + 1000h;

PeerAddress address(const char* text) { return PeerAddress::parse(text).value(); }

// What arrived, window by window: a body in its first window keeps pace
// whatever came; later the last whole window and the one under way count.
TEST(BodyPace, CountsWhatCameOverTheLastWindow) {
  struct Arrival {
    std::chrono::milliseconds at;
    std::uint64_t bytes;
  };
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    std::chrono::milliseconds judged_at;
    bool keeps;
  };
  const Case cases[] = {
      {"nothing, first window", {}, 1999ms, true},
      {"nothing, second window", {}, 2000ms, false},
      {"all of it in the first window, judged in the second", {{100ms, 1000}}, 3000ms, true},
      {"all of it in the first window, judged in the third", {{100ms, 1000}}, 4000ms, false},
      {"half in the last whole window, half under way", {{3000ms, 500}, {4500ms, 500}}, 5000ms, true},
      {"a byte every half second", {{500ms, 1}, {1000ms, 1}, {1500ms, 1}, {2000ms, 1}, {2500ms, 1}}, 2600ms, false},
      {"a window without anything between", {{1000ms, 5000}}, 6000ms, false},
      {"the head brought it", {{0ms, 1000}}, 2500ms, true},
  };
  for (const Case& c : cases) {
    BodyPace pace(T0, 2s);
    for (const Arrival& arrival : c.arrivals) pace.arrived(arrival.bytes, T0 + arrival.at);
    EXPECT_EQ(pace.keeps_pace(1000, T0 + c.judged_at), c.keeps) << c.what;
  }
}

class PairingReadsTest : public ::testing::Test {
 protected:
  std::shared_ptr<PairingBody> body(const char* from, std::uint64_t length = 600, Clock::time_point at = T0) {
    auto made = std::make_shared<PairingBody>(address(from), length, at, 2s);
    made->moved = [this, raw = made.get()](bool placed) { m_moves.emplace_back(raw, placed); };
    return made;
  }

  PairingReads m_reads{
      PairingReadRules{.at_once = 3, .per_address = 2, .room = 4096, .window = 2s, .least_bytes_per_second = 500}};
  std::vector<std::pair<PairingBody*, bool>> m_moves;
};

// So many at once, two from one address, none that declares more than a
// pairing needs; one done makes room again.
TEST_F(PairingReadsTest, AFewAtOnceAndTwoFromOneAddress) {
  const auto a1 = body("192.0.2.1"), a2 = body("192.0.2.1"), a3 = body("192.0.2.1");
  EXPECT_TRUE(m_reads.take(a1, T0));
  EXPECT_TRUE(m_reads.take(a2, T0));
  EXPECT_FALSE(m_reads.take(a3, T0)) << "the third from its address";
  const auto v1 = body("2001:db8:1::1"), v2 = body("2001:db8:1::2:3");
  EXPECT_TRUE(m_reads.take(v1, T0));
  EXPECT_FALSE(m_reads.take(v2, T0)) << "beyond the budget";
  EXPECT_FALSE(m_reads.take(body("192.0.2.9", 4097), T0)) << "more than a pairing needs";
  EXPECT_EQ(m_reads.held(), 3u);
  // A place that comes free goes to one that waits and fits its address's
  // share: not the third of 192.0.2.1, but the IPv6 one.
  m_reads.done(v1, T0 + 100ms);
  EXPECT_TRUE(v2->placed);
  EXPECT_FALSE(a3->placed);
  EXPECT_EQ(m_moves, (std::vector<std::pair<PairingBody*, bool>>{{v2.get(), true}}));
  m_reads.done(body("192.0.2.9"), T0);  // never taken: nothing changes
  EXPECT_EQ(m_reads.held(), 3u);
}

// A body that declares more than a pairing needs holds no place, however
// many are free; one that declares exactly the room does.
TEST_F(PairingReadsTest, ABodyDeclaringMoreThanAPairingNeedsHoldsNoPlaceEvenWhenPlacesAreFree) {
  const auto large = body("192.0.2.1", 4097);
  EXPECT_FALSE(m_reads.take(large, T0));
  EXPECT_FALSE(large->placed);
  EXPECT_EQ(m_reads.held(), 0u);
  const auto exact = body("192.0.2.1", 4096);
  EXPECT_TRUE(m_reads.take(exact, T0));
  EXPECT_EQ(m_reads.held(), 1u);
  // A place that comes free does not go to it either.
  m_reads.done(exact, T0 + 100ms);
  EXPECT_FALSE(large->placed);
  EXPECT_EQ(m_reads.held(), 0u);
  EXPECT_TRUE(m_moves.empty());
}

// Each full address has its share, an IPv6 one too: two devices of one
// home network's /64 each pair beside the other.
TEST_F(PairingReadsTest, AddressesOfOneSlash64EachHaveTheirShare) {
  const auto a1 = body("2001:db8:1::1"), a2 = body("2001:db8:1::1"), b1 = body("2001:db8:1::2:3");
  EXPECT_TRUE(m_reads.take(a1, T0));
  EXPECT_TRUE(m_reads.take(a2, T0));
  EXPECT_TRUE(m_reads.take(b1, T0)) << "another address of the /64";
  EXPECT_EQ(m_reads.held(), 3u);
}

// A body that holds a place keeps it, however slowly it comes, until
// another wants it; then one that brought less than the least rate over
// its last window gives it up and goes on as one that waits. One in its
// first window, or keeping pace, keeps its place.
TEST_F(PairingReadsTest, OnlyAContenderTakesThePlaceOfABodyThatFellBehind) {
  const auto slow = body("192.0.2.1"), steady = body("192.0.2.2"), young = body("192.0.2.3", 600, T0 + 9s);
  ASSERT_TRUE(m_reads.take(slow, T0));
  ASSERT_TRUE(m_reads.take(steady, T0));
  for (auto at = 500ms; at <= 10s; at += 500ms) {
    slow->pace.arrived(1, T0 + at);
    steady->pace.arrived(300, T0 + at);
  }
  young->pace.arrived(0, T0 + 9s);
  ASSERT_TRUE(m_reads.take(young, T0 + 9s));
  EXPECT_TRUE(slow->placed) << "nobody contended: the whole deadline, whatever the pace";
  EXPECT_TRUE(m_moves.empty());

  const auto newcomer = body("192.0.2.4", 600, T0 + 10s);
  EXPECT_TRUE(m_reads.take(newcomer, T0 + 10s));
  EXPECT_FALSE(slow->placed);
  EXPECT_TRUE(steady->placed);
  EXPECT_TRUE(young->placed) << "in its first window";
  EXPECT_EQ(m_moves, (std::vector<std::pair<PairingBody*, bool>>{{slow.get(), false}}));

  // Nobody else behind: the next contender waits.
  const auto another = body("192.0.2.5", 600, T0 + 10s);
  EXPECT_FALSE(m_reads.take(another, T0 + 10s));
}

// With its address's share full, a newcomer takes only the place of a body
// from its own address.
TEST_F(PairingReadsTest, AnAddressAtItsShareContendsOnlyWithItself) {
  const auto own_steady = body("192.0.2.1"), own_slow = body("192.0.2.1"), other_slow = body("192.0.2.2");
  for (const auto& held : {own_steady, own_slow, other_slow}) ASSERT_TRUE(m_reads.take(held, T0));
  for (auto at = 500ms; at <= 4s; at += 500ms) own_steady->pace.arrived(300, T0 + at);
  const auto newcomer = body("192.0.2.1", 600, T0 + 4s);
  EXPECT_TRUE(m_reads.take(newcomer, T0 + 4s));
  EXPECT_FALSE(own_slow->placed);
  EXPECT_TRUE(other_slow->placed);
  EXPECT_TRUE(own_steady->placed);
}

// A freed place goes first to a waiting body that keeps pace, then to the
// one that waited longest.
TEST_F(PairingReadsTest, AFreedPlaceGoesToOneThatKeepsPaceFirst) {
  const auto a = body("192.0.2.1"), b = body("192.0.2.2"), c = body("192.0.2.3");
  for (const auto& held : {a, b, c}) ASSERT_TRUE(m_reads.take(held, T0));
  const auto stalled = body("192.0.2.4", 600, T0 + 1s), coming = body("192.0.2.5", 4000, T0 + 1500ms);
  EXPECT_FALSE(m_reads.take(stalled, T0 + 1s)) << "everyone placed is in its first window";
  EXPECT_FALSE(m_reads.take(coming, T0 + 1500ms));
  coming->pace.arrived(1200, T0 + 4500ms);
  m_reads.done(a, T0 + 5s);
  EXPECT_TRUE(coming->placed);
  EXPECT_FALSE(stalled->placed);
  m_reads.done(b, T0 + 5s);
  EXPECT_TRUE(stalled->placed);
  EXPECT_EQ(m_reads.held(), 3u);
}

}  // namespace
}  // namespace pairing_reads_test
}  // namespace tavik::sync
