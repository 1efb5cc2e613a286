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

// An open connection from `address` in `standing` since `age` seconds ago.
const Clock::time_point T = Clock::now();
OpenConnection open(const char* address, Standing standing, int age, bool proven_address = false) {
  return OpenConnection{.peer = peer(address), .standing = standing, .since = T - seconds(age),
                        .from_proven_address = proven_address};
}

TEST(ConnectionToMakeWay, OneBeingClosedThenOneThatHasNotProvenItselfFromTheBusiestAddressOldestFirst) {
  using S = Standing;
  struct Case {
    const char* what;
    std::vector<OpenConnection> open;
    bool handshakes_only;
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases = {
      {"nothing open", {}, false, std::nullopt},
      {"only busy and proven ones",
       {open("10.0.0.1", S::Busy, 9), open("10.0.0.2", S::Proven, 9)}, false, std::nullopt},
      {"the oldest of one address",
       {open("10.0.0.1", S::Handshaking, 1), open("10.0.0.1", S::Waiting, 5), open("10.0.0.1", S::Handshaking, 3)},
       false, 1},
      {"the address that holds more, though younger",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.2", S::Handshaking, 1), open("10.0.0.2", S::Waiting, 2)},
       false, 2},
      {"a busy connection does not count for its address",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.2", S::Handshaking, 1), open("10.0.0.2", S::Busy, 2)},
       false, 0},
      {"handshakes only: a waiting one stays",
       {open("10.0.0.1", S::Waiting, 9), open("10.0.0.1", S::Waiting, 8), open("10.0.0.2", S::Handshaking, 1)},
       true, 2},
      {"handshakes only, none in one", {open("10.0.0.1", S::Waiting, 9)}, true, std::nullopt},
      {"an address a phone proved itself from goes last",
       {open("10.0.0.1", S::Handshaking, 9, true), open("10.0.0.1", S::Handshaking, 8, true),
        open("10.0.0.2", S::Handshaking, 1)},
       false, 2},
      {"and still goes when it is all there is", {open("10.0.0.1", S::Handshaking, 9, true)}, false, 0},
      {"one being closed goes before anything else",
       {open("10.0.0.1", S::Handshaking, 9), open("10.0.0.1", S::Waiting, 8), open("10.0.0.2", S::Closing, 1, true)},
       false, 2},
      {"of those being closed, the busiest address's oldest",
       {open("10.0.0.1", S::Closing, 9), open("10.0.0.2", S::Closing, 2), open("10.0.0.2", S::Closing, 1)}, false, 1},
      {"handshakes only: one being closed stays",
       {open("10.0.0.1", S::Closing, 9), open("10.0.0.2", S::Handshaking, 1)}, true, 1},
      {"addresses of one IPv6 /64 count as one address",
       {open("2001:db8:1::1", S::Waiting, 1), open("2001:db8:1::2", S::Waiting, 2),
        open("2001:db8:2::1", S::Waiting, 9)},
       false, 1},
      {"IPv4 addresses count one by one",
       {open("10.0.0.1", S::Waiting, 1), open("10.0.0.2", S::Waiting, 2), open("10.0.0.3", S::Waiting, 9)}, false,
       2},
      {"of the /64 that holds the most, the full address that holds the most, though younger",
       {open("2001:db8:1::29", S::Handshaking, 9), open("2001:db8:1::16", S::Handshaking, 2),
        open("2001:db8:1::16", S::Handshaking, 1), open("10.0.0.1", S::Handshaking, 9),
        open("10.0.0.1", S::Handshaking, 8)},
       true, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(connection_to_make_way(c.open, c.handshakes_only), c.chosen) << c.what;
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
    EXPECT_EQ(connection_to_make_way(c.open, false, PeerKey::of(peer(c.within))), c.chosen) << c.what;
  }
}

class ConnectionTableTest : public ::testing::Test {
 protected:
  explicit ConnectionTableTest(
      ConnectionRules rules = {.max_connections = 4, .max_handshakes = 2},
      AddressSlotRules slots = {.per_address = 8, .per_prefix = 12, .crowded_at = 100, .burst = 100, .per_second = 100})
      : m_table(rules, AddressSlots(slots), m_refusals) {
    m_tls.set_verify_mode(boost::asio::ssl::verify_none);
  }

  // A newcomer from `address` that the table admits, in `standing`.
  std::shared_ptr<SyncConnection> admitted(const std::string& address, Standing standing) {
    if (!m_table.admit(peer(address), m_now)) return nullptr;
    auto connection = std::make_shared<SyncConnection>(boost::asio::ip::tcp::socket(m_io), m_tls, peer(address));
    m_table.add(connection);
    m_table.set_standing(*connection, standing, m_now);
    m_now += std::chrono::milliseconds(1);
    return connection;
  }

  testing::CapturedLog m_log;
  boost::asio::io_context m_io;
  boost::asio::ssl::context m_tls{boost::asio::ssl::context::tls_server};
  Clock::time_point m_now = Clock::now();
  RefusalLog m_refusals{4, 8, 12, seconds(60)};
  ConnectionTable m_table;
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
  for (const char* address : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    open.push_back(admitted(address, Standing::Waiting));
  }
  // The full listener: the address that holds two gives up its oldest.
  ASSERT_TRUE(admitted("10.0.0.4", Standing::Busy));
  EXPECT_TRUE(open[0]->made_way);
  EXPECT_FALSE(open[1]->made_way);
  for (const auto& connection : open) m_table.set_standing(*connection, Standing::Proven, m_now);
  EXPECT_FALSE(admitted("10.0.0.5", Standing::Waiting));
  EXPECT_EQ(m_table.open(), 4u);
  // A connection that ended gives its slot back.
  m_table.remove(open[1]);
  EXPECT_TRUE(admitted("10.0.0.5", Standing::Waiting));
  bool refused_logged = false;
  for (const auto& record : m_log.records()) {
    refused_logged = refused_logged || record.message == "sync: 4 connections are already open; this one is dropped";
  }
  EXPECT_TRUE(refused_logged);
}

// The running app's limits: sixteen connections, eight of them in their
// handshake, eight of an address, twelve of a /64.
class SharedSlash64Test : public ConnectionTableTest {
 protected:
  SharedSlash64Test()
      : ConnectionTableTest({.max_connections = 16, .max_handshakes = 8},
                            {.per_address = 8, .per_prefix = 12, .crowded_at = 100, .burst = 100, .per_second = 100}) {}

  std::size_t made_way(const std::vector<std::shared_ptr<SyncConnection>>& open) const {
    return static_cast<std::size_t>(std::ranges::count_if(open, [](const auto& c) { return c && c->made_way; }));
  }
};

// Sixty-four addresses of one /64 each try two connections: the /64 holds
// twelve at most, each newcomer of it taking the place of one of its own,
// and the table keeps room that others take without anyone making way.
TEST_F(SharedSlash64Test, AFloodOfOneSlash64HoldsItsTotalAndLeavesTheRestFree) {
  std::vector<std::shared_ptr<SyncConnection>> flood;
  for (int i = 0; i < 128; ++i) {
    flood.push_back(admitted(fmt::format("2001:db8:1::{:x}", 0x100 + i / 2), Standing::Waiting));
    ASSERT_TRUE(flood.back()) << i;
  }
  EXPECT_EQ(m_table.open(), 12u);
  const std::size_t flood_made_way = made_way(flood);
  EXPECT_EQ(flood_made_way, 116u);
  std::vector<std::shared_ptr<SyncConnection>> others;
  for (const char* other : {"192.0.2.7", "192.0.2.7", "2001:db8:3::1", "fe80::29"}) {
    others.push_back(admitted(other, Standing::Waiting));
    ASSERT_TRUE(others.back()) << other;
  }
  EXPECT_EQ(made_way(flood), flood_made_way) << "nobody made way for the others";
  EXPECT_EQ(m_table.open(), 16u);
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

}  // namespace
}  // namespace tavik::sync
