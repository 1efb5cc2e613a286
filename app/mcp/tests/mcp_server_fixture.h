#pragma once
// A running MCP server on a free loopback port with a known token and two
// tools ("wait" holds until the gate opens, "throw" fails), for the tests
// that talk to it over plain sockets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik/mcp/mcp_server.h"
#include "tavik/mcp/testing/gated_tools.h"
#include "tavik/mcp/testing/raw_http.h"

namespace tavik::mcp::test {

using testing::first_answer;
using testing::GatedTools;
using testing::parse_answer;
using testing::post;
using testing::round_trip;

constexpr std::string_view TOKEN = "the-token";
const std::string AUTH = "Authorization: Bearer " + std::string(TOKEN) + "\r\n";
constexpr std::string_view PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

class McpServerTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    auto listener = bind_loopback_with_retry(0, false);
    ASSERT_TRUE(listener.has_value());
    m_port = listener->port();
    auto server = McpServer::start(std::move(*listener), {.port = m_port,
                                                          .token = token_digest(TOKEN),
                                                          .tools = m_tools.host(),
                                                          .request_deadline = deadline});
    ASSERT_TRUE(server.has_value());
    m_server = std::move(*server);
  }

  testing::RawAnswer send(std::string_view request) { return parse_answer(round_trip(m_port, request)); }

  GatedTools m_tools;
  std::uint16_t m_port = 0;
  std::unique_ptr<McpServer> m_server;
};

}  // namespace tavik::mcp::test
