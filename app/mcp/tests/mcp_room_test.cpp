// Room for a newcomer when assistants hold every connection: idle ones
// with the token make way (the one idle longest), and when every one is
// serving a request the newcomer is told to come back (503, Retry-After).
// Real loopback sockets from two and three client addresses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mcp_server_fixture.h"

namespace tavik::mcp::test {
namespace {

using testing::connect_loopback_from;
using testing::ended_by_server;
using testing::post_kept_open;
using testing::read_to_end;
using testing::send_all;

constexpr std::string_view WAIT_CALL = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait"}})";
const std::vector<const char*> TWO_ADDRESSES = {"127.0.0.1", "127.0.0.2"};

// Whether the condition holds within 20 seconds.
bool eventually(const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class McpRoomTest : public McpServerTest {
 protected:
  ~McpRoomTest() override {
    for (const int fd : m_held) ::close(fd);
  }

  int ping_kept_open(int fd) {
    send_all(fd, post_kept_open(m_port, PING, AUTH));
    return testing::parse_answer(first_answer(fd, std::chrono::seconds(20))).status;
  }

  // MAX_MCP_CONNECTIONS connections, half from each address, each after a
  // ping with the token, in the order held.
  void hold_every_connection_idle() {
    for (const char* address : TWO_ADDRESSES) {
      for (std::size_t i = 0; i < MAX_MCP_CONNECTIONS_PER_ADDRESS; ++i) {
        const int fd = connect_loopback_from(m_port, address);
        ASSERT_GE(fd, 0);
        m_held.push_back(fd);
        ASSERT_EQ(ping_kept_open(fd), 200);
      }
    }
    ASSERT_TRUE(eventually([&] { return m_server->connection_counts().open == MAX_MCP_CONNECTIONS; }));
  }

  std::vector<int> m_held;
};

struct NewcomerCase {
  std::string name;
  const char* address;
  std::size_t gives_way;  // the held connection that makes way
  friend void PrintTo(const NewcomerCase& c, std::ostream* out) { *out << c.name; }
};

class IdleConnectionsWithTheToken : public McpRoomTest, public ::testing::WithParamInterface<NewcomerCase> {};

// An assistant that leaks keep-alive connections holds every one: a
// newcomer is still served, in place of the one idle longest, whatever
// the addresses (the share of an address counts only connections without
// the token).
TEST_P(IdleConnectionsWithTheToken, MakeWayForANewcomersPing) {
  start();
  hold_every_connection_idle();
  // Used again: the second from each address is now the one idle longest.
  ASSERT_EQ(ping_kept_open(m_held[0]), 200);
  ASSERT_EQ(ping_kept_open(m_held[MAX_MCP_CONNECTIONS_PER_ADDRESS]), 200);

  const int newcomer = connect_loopback_from(m_port, GetParam().address);
  ASSERT_GE(newcomer, 0);
  m_held.push_back(newcomer);
  EXPECT_EQ(ping_kept_open(newcomer), 200);
  EXPECT_TRUE(ended_by_server(m_held[GetParam().gives_way], std::chrono::seconds(20)));
  for (std::size_t i = 0; i < MAX_MCP_CONNECTIONS; ++i) {
    if (i != GetParam().gives_way) {
      EXPECT_FALSE(ended_by_server(m_held[i], std::chrono::milliseconds(0))) << "connection " << i << " was closed";
    }
  }
  EXPECT_EQ(ping_kept_open(m_held[0]), 200);
  EXPECT_EQ(m_server->connection_counts().most_open, MAX_MCP_CONNECTIONS);
  EXPECT_EQ(m_server->connection_counts().answered_busy, 0u);
}

INSTANTIATE_TEST_SUITE_P(McpRoom, IdleConnectionsWithTheToken,
                         ::testing::Values(NewcomerCase{"FromTheFirstAddress", "127.0.0.1", 1},
                                           NewcomerCase{"FromTheSecondAddress", "127.0.0.2", 1},
                                           NewcomerCase{"FromAThirdAddress", "127.0.0.3", 1}),
                         [](const auto& info) { return info.param.name; });

// An assistant that alone keeps as many idle connections as one address
// may hold, and strangers from its own address past that share: the
// strangers make way for one another, and every connection of the
// assistant stays open and answers.
TEST_F(McpRoomTest, StrangersFromAnAssistantsAddressTakeNoneOfItsConnections) {
  start();
  for (std::size_t i = 0; i < MAX_MCP_CONNECTIONS_PER_ADDRESS; ++i) {
    const int fd = connect_loopback_from(m_port, "127.0.0.1");
    ASSERT_GE(fd, 0);
    m_held.push_back(fd);
    ASSERT_EQ(ping_kept_open(fd), 200);
  }
  std::vector<int> strangers;
  for (std::size_t i = 0; i < MAX_MCP_CONNECTIONS_PER_ADDRESS + 8; ++i) {
    strangers.push_back(connect_loopback_from(m_port, "127.0.0.1"));
    ASSERT_GE(strangers.back(), 0);
  }
  // The last of them taken: the first eight were closed for them.
  EXPECT_TRUE(eventually([&] {
    return std::count_if(strangers.begin(), strangers.end(),
                         [](int fd) { return ended_by_server(fd, std::chrono::milliseconds(0)); }) == 8;
  }));
  for (std::size_t i = 0; i < m_held.size(); ++i) {
    EXPECT_FALSE(ended_by_server(m_held[i], std::chrono::milliseconds(0))) << "connection " << i << " was closed";
    EXPECT_EQ(ping_kept_open(m_held[i]), 200) << "connection " << i;
  }
  const auto counts = m_server->connection_counts();
  for (const int fd : strangers) ::close(fd);
  EXPECT_EQ(counts.most_from_one_address, MAX_MCP_CONNECTIONS_PER_ADDRESS);
  EXPECT_EQ(counts.most_open, 2 * MAX_MCP_CONNECTIONS_PER_ADDRESS);
}

// Every connection serving a tool call: the newcomer is answered 503 with
// a time to come back, and served once the calls are done.
TEST_F(McpRoomTest, ANewcomerFindingEveryConnectionServingIsToldToComeBack) {
  m_tools.close_gate();
  start();
  for (const char* address : TWO_ADDRESSES) {
    for (std::size_t i = 0; i < MAX_MCP_CONNECTIONS_PER_ADDRESS; ++i) {
      const int fd = connect_loopback_from(m_port, address);
      ASSERT_GE(fd, 0);
      m_held.push_back(fd);
      send_all(fd, post_kept_open(m_port, WAIT_CALL, AUTH));
    }
  }
  ASSERT_TRUE(eventually([&] {
    return m_server->tools_running() + m_server->tools_waiting() == MAX_MCP_CONNECTIONS;
  }));

  const int newcomer = connect_loopback_from(m_port, "127.0.0.3");
  ASSERT_GE(newcomer, 0);
  send_all(newcomer, testing::post(m_port, PING, AUTH));
  const auto refused = testing::parse_answer(read_to_end(newcomer));
  ::close(newcomer);
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused.head;
  EXPECT_EQ(refused.body, "busy: every connection is serving a request; try again shortly");
  EXPECT_EQ(m_server->connection_counts().answered_busy, 1u);
  EXPECT_EQ(m_server->connection_counts().open, MAX_MCP_CONNECTIONS);

  m_tools.open_gate();
  for (const int fd : m_held) {
    EXPECT_EQ(testing::parse_answer(first_answer(fd, std::chrono::seconds(20))).status, 200);
  }
  EXPECT_EQ(send(testing::post(m_port, PING, AUTH)).status, 200);
}

}  // namespace
}  // namespace tavik::mcp::test
