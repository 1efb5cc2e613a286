// Who gets one of the sync listener's slots, and which open connection
// makes way for a newcomer: the choice itself over a table of cases, then
// the table with its handshake budget and its full listener, on real
// (unconnected) connection objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <fmt/format.h>

#include "connection_table.h"
#include "tavik/testing/captured_log.h"

namespace tavik::sync {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

PeerAddress peer(const std::string& text) { return PeerAddress::parse(text).value(); }

// An open connection from `address` in `standing` since `age` seconds ago,
// accepted then.
const Clock::time_point T = Clock::now();
OpenConnection open(const char* address, Standing standing, int age, bool proven_address = false) {
  return OpenConnection{.peer = peer(address),
                        .standing = standing,
                        .since = T - seconds(age),
                        .from_proven_address = proven_address,
                        .opened = T - seconds(age),
                        .proven = standing == Standing::Proven};
}

// A newcomer from an address of its own that may have others make way.
const Newcomer STRANGER{.peer = peer("192.0.2.200"), .may_displace = true};

std::optional<std::size_t> chosen_for(const std::vector<OpenConnection>& open, Room room,
                                      const Newcomer& newcomer = STRANGER, seconds grace = seconds(0)) {
  return connection_to_make_way(open, room, newcomer, T, grace);
}

TEST(ConnectionToMakeWay, OneBeingClosedThenOneThatHasNotProvenItselfFromTheBusiestAddressOldestFirst) {
  using S = Standing;
  struct Case {
    const char* what;
    std::vector<OpenConnection> open;
    Room room;
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases = {
      {"nothing open", {}, Room::Working, std::nullopt},
      {"only busy and proven ones",
       {open("10.0.0.1", S::Busy, 9), open("10.0.0.2", S::Proven, 9)}, Room::Working, std::nullopt},
      {"the oldest of one address",
       {open("10.0.0.1", S::Handshaking, 1), open("10.0.0.1", S::Handshaking, 5), open("10.0.0.1", S::Handshaking, 3)},
       Room::Working, 1},
      {"the address that holds more, though younger",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.2", S::Handshaking, 1), open("10.0.0.2", S::Waiting, 2)},
       Room::Working, 1},
      {"a busy connection counts for its address too",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.2", S::Handshaking, 1), open("10.0.0.2", S::Busy, 2)},
       Room::Working, 1},
      {"a proven one counts for nobody",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.2", S::Handshaking, 1), open("10.0.0.2", S::Proven, 2)},
       Room::Working, 0},
      {"handshakes only: a waiting one stays",
       {open("10.0.0.1", S::Waiting, 9), open("10.0.0.1", S::Waiting, 8), open("10.0.0.2", S::Handshaking, 1)},
       Room::Handshakes, 2},
      {"handshakes only, none in one", {open("10.0.0.1", S::Waiting, 9)}, Room::Handshakes, std::nullopt},
      {"a waiting one frees no place the server works for", {open("10.0.0.1", S::Waiting, 9)}, Room::Working,
       std::nullopt},
      {"room beside the waiting ones: only a waiting one",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.2", S::Closing, 9), open("10.0.0.3", S::Waiting, 1)},
       Room::Waiting, 2},
      {"an address a phone proved itself from goes last",
       {open("10.0.0.1", S::Handshaking, 9, true), open("10.0.0.1", S::Handshaking, 8, true),
        open("10.0.0.2", S::Handshaking, 1)},
       Room::Working, 2},
      {"and still goes when it is all there is", {open("10.0.0.1", S::Handshaking, 9, true)}, Room::Working, 0},
      {"one being closed goes before anything else",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.1", S::Handshaking, 8), open("10.0.0.2", S::Closing, 1, true)},
       Room::Working, 2},
      {"of those being closed, the busiest address's oldest",
       {open("10.0.0.1", S::Closing, 9), open("10.0.0.2", S::Closing, 2), open("10.0.0.2", S::Closing, 1)},
       Room::Working, 1},
      {"handshakes only: one being closed stays",
       {open("10.0.0.1", S::Closing, 9), open("10.0.0.2", S::Handshaking, 1)}, Room::Handshakes, 1},
      {"addresses of one IPv6 /64 count as one address",
       {open("2001:db8:1::1", S::Handshaking, 1), open("2001:db8:1::2", S::Handshaking, 2),
        open("2001:db8:2::1", S::Handshaking, 9)},
       Room::Working, 1},
      {"IPv4 addresses count one by one",
       {open("10.0.0.1", S::Waiting, 1), open("10.0.0.2", S::Waiting, 2), open("10.0.0.3", S::Waiting, 9)},
       Room::Waiting, 2},
      {"of the /64 that holds the most, the full address that holds the most, though younger",
       {open("2001:db8:1::29", S::Handshaking, 9), open("2001:db8:1::16", S::Handshaking, 2),
        open("2001:db8:1::16", S::Handshaking, 1), open("10.0.0.1", S::Handshaking, 9),
        open("10.0.0.1", S::Handshaking, 8)},
       Room::Handshakes, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(chosen_for(c.open, c.room), c.chosen) << c.what;
}

// Who may make way at all: one being closed for anyone; any other only for
// a newcomer that may have others make way, once it is older than the
// grace, and only of the newcomer's own /64 or of one that holds more than
// the newcomer's.
TEST(ConnectionToMakeWay, OnlyForAQuietNewcomerOnlyPastTheGraceAndOnlyFromThoseThatHoldMore) {
  using S = Standing;
  const Newcomer pushy{.peer = peer("192.0.2.200"), .may_displace = false};
  const Newcomer holding_two{.peer = peer("10.0.0.9"), .may_displace = true};
  const Newcomer of_the_slash64{.peer = peer("2001:db8:1::7"), .may_displace = true};
  struct Case {
    const char* what;
    std::vector<OpenConnection> open;
    Newcomer newcomer;
    int grace;
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases = {
      {"younger than the grace: none", {open("10.0.0.1", S::Handshaking, 1), open("10.0.0.1", S::Handshaking, 0)},
       STRANGER, 2, std::nullopt},
      {"past the grace, the older", {open("10.0.0.1", S::Handshaking, 1), open("10.0.0.1", S::Handshaking, 3)},
       STRANGER, 2, 1},
      {"one being closed, however young", {open("10.0.0.1", S::Handshaking, 1), open("10.0.0.2", S::Closing, 0)},
       STRANGER, 2, 1},
      {"for a newcomer that may not: none but one being closed",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.2", S::Closing, 0)}, pushy, 0, 1},
      {"for a newcomer that may not, nothing else", {open("10.0.0.1", S::Handshaking, 9)}, pushy, 0, std::nullopt},
      {"not from an address that holds as many as the newcomer's",
       {open("10.0.0.9", S::Waiting, 1), open("10.0.0.9", S::Waiting, 1), open("10.0.0.1", S::Handshaking, 9),
        open("10.0.0.1", S::Handshaking, 9)},
       holding_two, 0, std::nullopt},
      {"from one that holds more",
       {open("10.0.0.9", S::Waiting, 1), open("10.0.0.9", S::Waiting, 1), open("10.0.0.1", S::Handshaking, 9),
        open("10.0.0.1", S::Handshaking, 9), open("10.0.0.1", S::Handshaking, 8)},
       holding_two, 0, 2},
      {"its own, within its own share",
       {open("10.0.0.9", S::Handshaking, 5), open("10.0.0.9", S::Handshaking, 6), open("10.0.0.1", S::Handshaking, 9),
        open("10.0.0.1", S::Handshaking, 9)},
       holding_two, 0, 1},
      {"its own /64's, though that holds less than another",
       {open("2001:db8:1::16", S::Handshaking, 5), open("10.0.0.1", S::Handshaking, 1),
        open("10.0.0.1", S::Handshaking, 1)},
       of_the_slash64, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chosen_for(c.open, Room::Working, c.newcomer, seconds(c.grace)), c.chosen) << c.what;
  }
}

// For a newcomer of a /64 at its total, only a connection of that /64
// makes way: one of the full address that holds the most, one whose
// address a paired phone used lately last; link-local peers likewise.
TEST(ConnectionToMakeWay, WithinASlash64TheAddressThatHoldsTheMostGoesAndAPhonesAddressLast) {
  using S = Standing;
  struct Case {
    const char* what;
    std::vector<OpenConnection> open;
    const char* within;
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases = {
      {"only the newcomer's /64",
       {open("10.0.0.1", S::Handshaking, 9), open("2001:db8:2::1", S::Handshaking, 9),
        open("2001:db8:1::16", S::Waiting, 1)},
       "2001:db8:1::7", 2},
      {"the full address that holds the most, not the oldest",
       {open("2001:db8:1::29", S::Handshaking, 9), open("2001:db8:1::16", S::Waiting, 1),
        open("2001:db8:1::16", S::Handshaking, 2)},
       "2001:db8:1::7", 2},
      {"a phone's address goes last, though it holds the most",
       {open("2001:db8:1::29", S::Handshaking, 9, true), open("2001:db8:1::29", S::Handshaking, 8, true),
        open("2001:db8:1::16", S::Handshaking, 0)},
       "2001:db8:1::7", 2},
      {"one being closed first", {open("2001:db8:1::16", S::Waiting, 9), open("2001:db8:1::17", S::Closing, 1)},
       "2001:db8:1::7", 1},
      {"busy and proven ones never",
       {open("2001:db8:1::16", S::Busy, 9), open("2001:db8:1::29", S::Proven, 9), open("10.0.0.1", S::Waiting, 9)},
       "2001:db8:1::7", std::nullopt},
      {"link-local peers likewise",
       {open("fe80::29", S::Handshaking, 9), open("fe80::16", S::Handshaking, 2), open("fe80::16", S::Handshaking, 1),
        open("2001:db8:1::16", S::Handshaking, 9)},
       "fe80::7", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chosen_for(c.open, Room::Prefix, Newcomer{.peer = peer(c.within), .may_displace = true}), c.chosen)
        << c.what;
  }
}

class ConnectionTableTest : public ::testing::Test {
 protected:
  explicit ConnectionTableTest(
      ConnectionRules rules = {.max_connections = 4, .max_handshakes = 2, .max_waiting = 4, .grace = {}},
      AddressSlotRules slots = {.per_address = 8, .per_prefix = 12, .crowded_at = 100, .burst = 100, .per_second = 100,
                                .prefix_burst = 1000, .prefix_per_second = 1000, .suspect_for = seconds(2)})
      : m_table(rules, AddressSlots(slots), m_refusals) {
    m_tls.set_verify_mode(boost::asio::ssl::verify_none);
  }

  // A newcomer from `address` that the table admits, in `standing`; none
  // when it is refused, or only waits for a place (then it is listed
  // among `m_queued`).
  std::shared_ptr<SyncConnection> admitted(const std::string& address, Standing standing) {
    const Admission admission = m_table.admit(peer(address), m_now);
    if (admission == Admission::Refuse) return nullptr;
    auto connection = std::make_shared<SyncConnection>(boost::asio::ip::tcp::socket(m_io), m_tls, peer(address));
    m_table.add(connection, m_now, admission);
    m_now += std::chrono::milliseconds(1);
    if (admission == Admission::Queue) {
      connection->wake = [this, raw = connection.get()] { m_woken.push_back(raw); };
      m_queued.push_back(connection);
      return nullptr;
    }
    m_table.set_standing(*connection, standing, m_now);
    return connection;
  }

  bool logged(std::string_view text) const {
    return std::ranges::any_of(m_log.records(), [&](const auto& record) { return record.message == text; });
  }

  testing::CapturedLog m_log;
  boost::asio::io_context m_io;
  boost::asio::ssl::context m_tls{boost::asio::ssl::context::tls_server};
  Clock::time_point m_now = Clock::now();
  RefusalLog m_refusals{4, 8, 12, seconds(60), 4, 2};
  ConnectionTable m_table;
  std::vector<std::shared_ptr<SyncConnection>> m_queued;
  std::vector<SyncConnection*> m_woken;
};

TEST_F(ConnectionTableTest, ANewcomerBeyondTheHandshakeBudgetTakesTheOldestHandshakesPlace) {
  const auto first = admitted("10.0.0.1", Standing::Handshaking);
  const auto second = admitted("10.0.0.1", Standing::Handshaking);
  const auto third = admitted("10.0.0.2", Standing::Handshaking);
  ASSERT_TRUE(first && second && third);
  EXPECT_TRUE(first->made_way);
  EXPECT_TRUE(first->released);
  EXPECT_FALSE(first->stream.lowest_layer().is_open());
  EXPECT_FALSE(second->made_way);
  EXPECT_EQ(m_table.open(), 2u);
  // Past their handshakes, they no longer count against the budget.
  m_table.set_standing(*second, Standing::Waiting, m_now);
  m_table.set_standing(*third, Standing::Waiting, m_now);
  EXPECT_TRUE(admitted("10.0.0.3", Standing::Waiting));
  EXPECT_TRUE(admitted("10.0.0.3", Standing::Handshaking));
  EXPECT_EQ(m_table.open(), 4u);
  EXPECT_FALSE(second->made_way);
}

TEST_F(ConnectionTableTest, AFullListenerRefusesOnlyWhenEveryConnectionIsBusyOrProven) {
  std::vector<std::shared_ptr<SyncConnection>> open;
  for (const char* address : {"10.0.0.1", "10.0.0.2"}) open.push_back(admitted(address, Standing::Busy));
  for (int i = 0; i < 2; ++i) open.push_back(admitted("10.0.0.3", Standing::Handshaking));
  ASSERT_EQ(m_table.working(), 4u);
  // The full listener: the address that holds two gives up its oldest.
  ASSERT_TRUE(admitted("10.0.0.4", Standing::Busy));
  EXPECT_TRUE(open[2]->made_way);
  EXPECT_FALSE(open[3]->made_way);
  for (const auto& connection : open) {
    if (connection->made_way) continue;
    m_table.set_standing(*connection, Standing::Proven, m_now);
    m_table.proven(*connection, m_now);
  }
  // Nothing may make way and no place is coming: the newcomer is refused.
  EXPECT_FALSE(admitted("10.0.0.5", Standing::Waiting));
  EXPECT_TRUE(m_queued.empty());
  EXPECT_EQ(m_table.working(), 4u);
  // A connection that ended gives its place back.
  m_table.remove(open[1]);
  EXPECT_TRUE(admitted("10.0.0.5", Standing::Waiting));
  EXPECT_TRUE(logged("sync: 4 connections are already open; this one is dropped"));
}

class WaitingTurnTest : public ConnectionTableTest {
 protected:
  WaitingTurnTest()
      : ConnectionTableTest({.max_connections = 4,
                             .max_handshakes = 2,
                             .max_waiting = 4,
                             .grace = seconds(1),
                             .max_queued = 8,
                             .max_queued_per_address = 5,
                             .max_queued_per_prefix = 8}) {}
};

// Newcomers of one address that find no place and none old enough to make
// way wait, oldest first, as many as their address may; each starts as
// soon as a handshake of theirs proves itself or ends. Beyond that they
// are refused.
TEST_F(WaitingTurnTest, NewcomersFindingNoPlaceWaitTheirTurn) {
  std::vector<std::shared_ptr<SyncConnection>> first;
  for (int i = 0; i < 2; ++i) first.push_back(admitted("10.0.0.1", Standing::Handshaking));
  ASSERT_TRUE(first[0] && first[1]);
  // The handshakes' budget (two here) is full, and both are younger than
  // the grace: the next ones wait.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(admitted("10.0.0.1", Standing::Handshaking)) << i;
  EXPECT_EQ(m_queued.size(), 5u);
  EXPECT_EQ(m_table.queued(), 5u);
  EXPECT_FALSE(admitted("10.0.0.1", Standing::Handshaking)) << "beyond what its address may have wait";
  EXPECT_EQ(m_queued.size(), 5u);
  EXPECT_TRUE(logged("sync: 2 connections are in their TLS handshake already, none of them for long; this one is dropped"));
  // A handshake done and proven: the oldest that waits begins.
  m_table.proven(*first[0], m_now);
  m_table.set_standing(*first[0], Standing::Proven, m_now);
  EXPECT_EQ(m_woken, std::vector<SyncConnection*>{m_queued[0].get()});
  m_table.remove(first[1]);
  EXPECT_EQ(m_woken, (std::vector<SyncConnection*>{m_queued[0].get(), m_queued[1].get()}));
  EXPECT_EQ(m_table.queued(), 3u);
  EXPECT_FALSE(m_queued[2]->made_way);
}

// Connections that wait hold places beside those the server works for;
// once those are full too, a newcomer takes the place of a waiting one of
// an address that holds more than its own, never of one that holds as
// many, and one whose connection just made way takes nobody's.
TEST_F(ConnectionTableTest, WaitingConnectionsAreHeldBesideTheWorkingOnes) {
  std::vector<std::shared_ptr<SyncConnection>> waiting;
  for (const char* address : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2"}) {
    waiting.push_back(admitted(address, Standing::Waiting));
    ASSERT_TRUE(waiting.back()) << address;
  }
  std::vector<std::shared_ptr<SyncConnection>> working;
  for (const char* address : {"10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}) {
    working.push_back(admitted(address, Standing::Busy));
    ASSERT_TRUE(working.back()) << address << ": a waiting one holds no place the server works for";
  }
  EXPECT_EQ(m_table.open(), 8u);
  for (const auto& connection : working) m_table.set_standing(*connection, Standing::Waiting, m_now);
  // Every place is taken now.
  ASSERT_TRUE(admitted("10.0.0.7", Standing::Waiting));
  EXPECT_TRUE(waiting[0]->made_way) << "the oldest of an address that holds two";
  EXPECT_EQ(std::ranges::count_if(waiting, [](const auto& c) { return c->made_way; }), 1);
  EXPECT_FALSE(admitted("10.0.0.1", Standing::Waiting)) << "its connection just made way";
  ASSERT_TRUE(admitted("10.0.0.7", Standing::Waiting)) << "10.0.0.2 holds two, more than its one";
  EXPECT_TRUE(waiting[2]->made_way);
  // Nobody holds more than its two now: its own oldest makes way.
  const auto own = std::ranges::find_if(m_table.connections(), [](const auto& c) {
    return c->peer == peer("10.0.0.7") && !c->released;
  });
  ASSERT_NE(own, m_table.connections().end());
  const auto oldest_own = *own;
  ASSERT_TRUE(admitted("10.0.0.7", Standing::Waiting));
  EXPECT_TRUE(oldest_own->made_way);
  EXPECT_EQ(std::ranges::count_if(waiting, [](const auto& c) { return c->made_way; }), 2);
  EXPECT_TRUE(logged("sync: 4 connections are already waiting; this one is dropped"));
}

// The running app's limits: sixteen connections, eight of them in their
// handshake, eight of an address, twelve of a /64.
class SharedSlash64Test : public ConnectionTableTest {
 protected:
  explicit SharedSlash64Test(std::chrono::milliseconds grace = {})
      : ConnectionTableTest({.max_connections = 16, .max_handshakes = 8, .max_waiting = 128, .grace = grace},
                            {.per_address = 8, .per_prefix = 12, .crowded_at = 8, .burst = 16, .per_second = 8,
                             .prefix_burst = 32, .prefix_per_second = 16, .suspect_for = seconds(2)}) {}

  std::size_t made_way(const std::vector<std::shared_ptr<SyncConnection>>& open) const {
    return static_cast<std::size_t>(std::ranges::count_if(open, [](const auto& c) { return c && c->made_way; }));
  }
};

// Sixty-four addresses of one /64 each try two connections at once: the
// /64 holds twelve at most, a newcomer of it taking the place of one of
// its own until the /64 tries faster than its rate, and then only
// newcomers in good standing; the table keeps room that others take
// without anyone making way.
TEST_F(SharedSlash64Test, AFloodOfOneSlash64HoldsItsTotalAndLeavesTheRestFree) {
  std::vector<std::shared_ptr<SyncConnection>> flood;
  for (int i = 0; i < 128; ++i) {
    flood.push_back(admitted(fmt::format("2001:db8:1::{:x}", 0x100 + i / 2), Standing::Waiting));
    ASSERT_TRUE(flood.back()) << i << ": a newcomer in good standing";
  }
  EXPECT_EQ(m_table.open(), 12u);
  const std::size_t flood_made_way = made_way(flood);
  EXPECT_EQ(flood_made_way, 116u);
  // One whose connection made way is suspect now, and the /64 is over its
  // rate: it is turned away before any connection makes way for it.
  EXPECT_FALSE(admitted("2001:db8:1::100", Standing::Waiting));
  EXPECT_EQ(made_way(flood), flood_made_way);
  std::vector<std::shared_ptr<SyncConnection>> others;
  for (const char* other : {"192.0.2.7", "192.0.2.7", "2001:db8:3::1", "fe80::29"}) {
    others.push_back(admitted(other, Standing::Waiting));
    ASSERT_TRUE(others.back()) << other;
  }
  EXPECT_EQ(made_way(flood), flood_made_way) << "nobody made way for the others";
  EXPECT_EQ(m_table.open(), 16u);
  EXPECT_TRUE(logged("sync: 2001:db8:1::/64 opens connections faster than its rate; this one is dropped"));
}

// A phone beside another device of its /64 that holds eight connections:
// its newcomers are taken, its proven connections do not count against
// any share, and what makes way is the device's.
TEST_F(SharedSlash64Test, APhoneBesideADeviceOfItsSlash64HasItsOwnShare) {
  std::vector<std::shared_ptr<SyncConnection>> device;
  for (int i = 0; i < 8; ++i) device.push_back(admitted("2001:db8:1::16", Standing::Handshaking));
  EXPECT_FALSE(admitted("2001:db8:1::16", Standing::Handshaking)) << "the device holds its share";
  std::vector<std::shared_ptr<SyncConnection>> phone;
  for (int i = 0; i < 10; ++i) {
    phone.push_back(admitted("2001:db8:1::29", Standing::Handshaking));
    ASSERT_TRUE(phone.back()) << i;
    m_table.set_standing(*phone.back(), Standing::Proven, m_now);
    m_table.proven(*phone.back(), m_now);
  }
  EXPECT_EQ(made_way(phone), 0u);
  EXPECT_GE(made_way(device), 1u);
  // Ten proven connections of the phone, and it may still open more: they
  // hold no share.
  EXPECT_TRUE(admitted("2001:db8:1::29", Standing::Handshaking));
}

class GraceTest : public SharedSlash64Test {
 protected:
  GraceTest() : SharedSlash64Test(std::chrono::seconds(1)) {}
};

// Neighbours of a phone's /64 hold every handshake and come back as soon as
// one is closed. The phone, from a fresh address, takes the place of one
// that passed the grace; while its own handshake is younger than the grace
// no newcomer takes its place, and a neighbour that comes back takes
// nobody's at all.
TEST_F(GraceTest, ANewcomerOfASlash64TakesNoPlaceOfOneYoungerThanTheGrace) {
  std::vector<std::shared_ptr<SyncConnection>> neighbours;
  for (int i = 0; i < 8; ++i) {
    neighbours.push_back(admitted(fmt::format("2001:db8:1::{:x}", 0x100 + i), Standing::Handshaking));
  }
  EXPECT_FALSE(admitted("2001:db8:1::200", Standing::Handshaking)) << "every handshake is younger than the grace";
  m_now += std::chrono::milliseconds(1500);
  const auto phone = admitted("2001:db8:1::29", Standing::Handshaking);
  ASSERT_TRUE(phone);
  EXPECT_EQ(made_way(neighbours), 1u);
  EXPECT_FALSE(admitted("2001:db8:1::100", Standing::Handshaking)) << "the one that made way came back at once";
  for (int i = 0; i < 7; ++i) {
    m_now += std::chrono::milliseconds(100);
    EXPECT_TRUE(admitted(fmt::format("2001:db8:1::{:x}", 0x300 + i), Standing::Handshaking)) << i;
  }
  EXPECT_EQ(made_way(neighbours), 8u) << "the older ones made way";
  EXPECT_FALSE(phone->made_way);
  EXPECT_FALSE(admitted("2001:db8:1::400", Standing::Handshaking)) << "only the phone and younger ones are left";
  EXPECT_FALSE(phone->made_way);
}

}  // namespace
}  // namespace tavik::sync
