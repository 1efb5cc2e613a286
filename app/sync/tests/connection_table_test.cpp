// Who gets one of the sync listener's slots, and which open connection
// makes way for a newcomer: the choice itself over a table of cases, then
// the table with its handshake budget and its full listener, on real
// (unconnected) connection objects.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "connection_table.h"
#include "tavik/testing/captured_log.h"

namespace tavik::sync {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

PeerAddress peer(const std::string& text) { return PeerAddress::parse(text).value(); }

TEST(ConnectionToMakeWay, OneBeingClosedThenOneThatHasNotProvenItselfFromTheBusiestAddressOldestFirst) {
  const auto t = Clock::now();
  const auto open = [&](const char* address, Standing standing, int age, bool proven_address = false) {
    return OpenConnection{.peer = peer(address), .standing = standing, .since = t - seconds(age),
                          .from_proven_address = proven_address};
  };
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
  };
  for (const Case& c : cases) EXPECT_EQ(connection_to_make_way(c.open, c.handshakes_only), c.chosen) << c.what;
}

class ConnectionTableTest : public ::testing::Test {
 protected:
  ConnectionTableTest() { m_tls.set_verify_mode(boost::asio::ssl::verify_none); }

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
  RefusalLog m_refusals{4, 8, seconds(60)};
  ConnectionTable m_table{{.max_connections = 4, .max_handshakes = 2},
                          AddressSlots({.per_address = 8, .crowded_at = 100, .burst = 100, .per_second = 100}),
                          m_refusals};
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

}  // namespace
}  // namespace tavik::sync
