// Which connection makes way for a newcomer, on real loopback sockets: a
// table of open connections (address, token shown, idle, a head arriving),
// the newcomer's address, what making room came to, and the one that must
// go, if any.

#include "mcp_connections.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik::mcp {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::uint32_t ONE = 0x7f000001;  // 127.0.0.1
constexpr std::uint32_t TWO = 0x7f000002;

struct Open {
  std::uint32_t peer = ONE;
  bool proven = false;
  bool idle = true;
  bool head_arriving = false;  // the client has sent the start of a request
  bool young = false;          // accepted just now, not ten seconds ago
};

struct RoomCase {
  std::string name;
  std::size_t most = 4;
  std::size_t most_per_peer = 4;
  std::size_t kept_for_token = 0;
  std::vector<Open> open = {};  // oldest first
  std::uint32_t newcomer = ONE;
  Room room = Room::Made;                // what making room came to
  std::vector<std::size_t> closed = {};  // closed to make it, by place
  friend void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.name; }
};

// Connections on a real listener, each with its client's end kept here.
class Connections {
 public:
  explicit Connections(const RoomCase& c) : m_connections(c.most, c.most_per_peer, c.kept_for_token) {
    m_acceptor.open(tcp::v4());
    m_acceptor.bind({asio::ip::address_v4::loopback(), 0});
    m_acceptor.listen();
    const auto start = std::chrono::steady_clock::now();
    m_now = start + std::chrono::seconds(10);
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      tcp::socket client(m_io);
      client.connect(m_acceptor.local_endpoint());
      if (c.open[i].head_arriving) asio::write(client, asio::buffer(std::string_view("POST /mcp HTTP/1.1\r\n")));
      const auto accepted = c.open[i].young ? m_now - std::chrono::milliseconds(10) : start + std::chrono::milliseconds(i);
      auto connection = std::make_shared<McpConnection>(m_acceptor.accept(), c.open[i].peer, accepted);
      connection->idle = c.open[i].idle;
      m_connections.add(connection);
      if (c.open[i].proven) m_connections.prove(*connection);
      m_clients.push_back(std::move(client));
      m_open.push_back(std::move(connection));
    }
  }

  McpConnections& all() { return m_connections; }
  SteadyTime now() const { return m_now; }
  // Which were closed here, by their place in the table.
  std::vector<std::size_t> closed() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < m_open.size(); ++i) {
      if (!m_open[i]->stream.socket().is_open()) out.push_back(i);
    }
    return out;
  }

 private:
  asio::io_context m_io;
  tcp::acceptor m_acceptor{m_io};
  McpConnections m_connections;
  std::vector<tcp::socket> m_clients;
  std::vector<std::shared_ptr<McpConnection>> m_open;
  SteadyTime m_now;
};

class MakeRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(MakeRoom, ClosesTheOneThatShouldGo) {
  const RoomCase& c = GetParam();
  Connections connections(c);
  EXPECT_EQ(connections.all().make_room(c.newcomer, connections.now()), c.room);
  EXPECT_EQ(connections.closed(), c.closed);
}

const Open PROVEN_IDLE{.peer = ONE, .proven = true, .idle = true, .head_arriving = false};
const Open PROVEN_BUSY{.peer = ONE, .proven = true, .idle = false, .head_arriving = false};
const Open UNPROVEN{.peer = ONE, .proven = false, .idle = true, .head_arriving = false};
const Open UNPROVEN_HEAD{.peer = ONE, .proven = false, .idle = true, .head_arriving = true};

Open from(std::uint32_t peer, Open open) {
  open.peer = peer;
  return open;
}

const Open PROVEN_HEAD{.peer = ONE, .proven = true, .idle = true, .head_arriving = true};
const Open REFUSAL_DRAINED{.peer = ONE, .proven = false, .idle = false, .head_arriving = false};
const Open UNPROVEN_YOUNG{.peer = ONE, .proven = false, .idle = true, .head_arriving = false, .young = true};
constexpr Room MADE = Room::Made;
constexpr Room FULL = Room::MadeWayWhenFull;
constexpr Room NONE = Room::None;
constexpr Room STRANGERS = Room::StrangerMadeWay;

INSTANTIATE_TEST_SUITE_P(
    McpConnections, MakeRoom,
    ::testing::Values(
        RoomCase{"RoomLeftClosesNothing", 4, 4, 0, {PROVEN_IDLE, PROVEN_IDLE}, ONE, MADE, {}},
        RoomCase{"TheOldestWithoutTheTokenGoes", 4, 4, 0, {PROVEN_IDLE, UNPROVEN, UNPROVEN, PROVEN_IDLE}, ONE, FULL,
                 {1}},
        RoomCase{"AllWithTheTokenTheOneIdleLongestGoes", 4, 4, 0,
                 {PROVEN_BUSY, PROVEN_IDLE, PROVEN_IDLE, PROVEN_IDLE}, ONE, FULL, {1}},
        RoomCase{"EveryRequestInProgressStays", 4, 4, 0, {PROVEN_BUSY, PROVEN_BUSY, PROVEN_BUSY, PROVEN_BUSY}, ONE,
                 NONE, {}},
        RoomCase{"AHeadJustArrivedGoesAfterTheOthersWithoutTheToken", 4, 4, 0,
                 {UNPROVEN_HEAD, UNPROVEN, UNPROVEN, PROVEN_IDLE}, ONE, FULL, {1}},
        RoomCase{"AHeadJustArrivedOnAConnectionWithTheTokenStays", 4, 4, 0,
                 {PROVEN_HEAD, PROVEN_IDLE, PROVEN_BUSY, PROVEN_BUSY}, ONE, FULL, {1}},
        // A byte is no token: the stranger goes, not the assistant.
        RoomCase{"AHeadArrivingWithoutTheTokenGoesBeforeAnIdleConnectionWithIt", 4, 4, 0,
                 {PROVEN_IDLE, UNPROVEN_HEAD, PROVEN_BUSY, PROVEN_BUSY}, ONE, FULL, {1}},
        RoomCase{"OnlyHeadsArrivingAndRequestsInProgress", 4, 4, 0,
                 {UNPROVEN_HEAD, UNPROVEN_HEAD, PROVEN_BUSY, PROVEN_BUSY}, ONE, FULL, {0}},
        // One just accepted may not have sent its head yet: it is in its
        // grace too, and when all are, the one that waited longest goes.
        RoomCase{"AConnectionJustAcceptedIsInItsGraceAsAHeadArrivingIs", 3, 3, 0,
                 {UNPROVEN_HEAD, UNPROVEN_YOUNG, PROVEN_IDLE}, from(TWO, UNPROVEN).peer, FULL, {0}},
        // A refused request being drained holds nothing worth keeping.
        RoomCase{"ARefusalBeingDrainedGoes", 4, 4, 0, {PROVEN_IDLE, REFUSAL_DRAINED, PROVEN_BUSY, PROVEN_BUSY}, ONE,
                 FULL, {1}},
        // The newcomer's address holds its share: one of its own goes, even
        // when another address waited longer.
        RoomCase{"AFullShareGivesUpOneOfItsOwn", 8, 2, 0, {from(TWO, UNPROVEN), UNPROVEN, UNPROVEN}, ONE, MADE, {1}},
        // The share counts strangers only: an assistant's connections from
        // the same address neither fill it nor make way for it.
        RoomCase{"TokenHoldersCountInNoAddressesShare", 8, 2, 0, {PROVEN_IDLE, PROVEN_IDLE, from(TWO, UNPROVEN)}, ONE,
                 MADE, {}},
        RoomCase{"AFullShareOfStrangersGivesUpAStrangerBesideTokenHolders", 8, 2, 0,
                 {PROVEN_IDLE, UNPROVEN_HEAD, PROVEN_IDLE, UNPROVEN}, ONE, MADE, {3}},
        RoomCase{"TokenHoldersInProgressCountInNoShare", 8, 2, 0, {from(TWO, UNPROVEN), PROVEN_BUSY, PROVEN_BUSY}, ONE,
                 MADE, {}},
        RoomCase{"AnotherAddressesFullShareIsNotTouchedWithRoomLeft", 8, 2, 0,
                 {from(TWO, PROVEN_IDLE), from(TWO, PROVEN_IDLE)}, ONE, MADE, {}},
        // The slots kept for a token holder: strangers that hold the rest
        // make way for a newcomer although a slot is free...
        RoomCase{"StrangersHoldingTheirShareMakeWayWithASlotFree", 4, 4, 1, {UNPROVEN, UNPROVEN, UNPROVEN}, ONE,
                 STRANGERS, {0}},
        RoomCase{"StrangersBelowTheirShareKeepTheirPlaces", 4, 4, 1, {PROVEN_IDLE, UNPROVEN, UNPROVEN}, ONE, MADE, {}},
        RoomCase{"StrangersHoldingTheirShareWithHeadsArriving", 4, 4, 1, {UNPROVEN_HEAD, UNPROVEN, UNPROVEN_HEAD},
                 from(TWO, UNPROVEN).peer, STRANGERS, {1}},
        // ...and a full server with idle token holders in the kept slots
        // closes a stranger, never one of them.
        RoomCase{"IdleTokenHoldersInTheKeptSlotsStay", 4, 4, 2, {PROVEN_IDLE, PROVEN_IDLE, UNPROVEN_HEAD, UNPROVEN},
                 from(TWO, UNPROVEN).peer, STRANGERS, {3}}),
    [](const auto& info) { return info.param.name; });

// A head that dribbles in for longer than the grace no longer puts its
// connection behind the others.
TEST(McpConnections, AHeadArrivingForLongerThanTheGraceMayGo) {
  const RoomCase c{.name = "", .most = 2, .most_per_peer = 2, .open = {UNPROVEN_HEAD, UNPROVEN}};
  Connections connections(c);
  ASSERT_EQ(connections.all().make_room(ONE, connections.now()), Room::MadeWayWhenFull);
  EXPECT_EQ(connections.closed(), std::vector<std::size_t>{1});
  // The first search noted when the head was seen arriving.
  EXPECT_FALSE(connections.all().close_longest_waiting_unproven(connections.now() + std::chrono::milliseconds(500)));
  EXPECT_TRUE(connections.all().close_longest_waiting_unproven(connections.now() + HEAD_GRACE));
  EXPECT_EQ(connections.closed(), (std::vector<std::size_t>{0, 1}));
}

TEST(McpConnections, AShortageOfDescriptorsClosesOnlyConnectionsWithoutTheToken) {
  const RoomCase c{"", 4, 4, 0, {PROVEN_IDLE, UNPROVEN_HEAD, UNPROVEN}, ONE, NONE, {}};
  Connections connections(c);
  EXPECT_TRUE(connections.all().close_longest_waiting_unproven(connections.now()));
  EXPECT_FALSE(connections.all().close_longest_waiting_unproven(connections.now()));
  EXPECT_EQ(connections.closed(), std::vector<std::size_t>{2});
}

}  // namespace
}  // namespace tavik::mcp
