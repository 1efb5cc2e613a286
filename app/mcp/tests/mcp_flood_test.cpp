// A flood of idle connections without the token, from a process of its
// own on real loopback sockets, against the MCP server of a profile whose
// sync server has a paired phone. The flood stays past the server's cap
// while the phone says hello, an assistant with the token pings and reads
// a session, and the application opens its files. Each test lowers this
// process's open-file limit, so that running out of descriptors takes
// hundreds of connections rather than thousands; the tests run in a binary
// of their own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_limits.h"
#include "sync_server_fixture.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/mcp/mcp_tools.h"
#include "tavik/mcp/testing/flood_process.h"
#include "tavik/mcp/testing/raw_http.h"
#include "tavik/mcp/testing/server_thread.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sync/exchange/exchange_hooks.h"
#include "tavik/sync/server/hello_times.h"

namespace tavik::mcp::test {
namespace {

using testing::FloodBytes;
using testing::FloodProcess;

constexpr std::string_view TOKEN = "flood-token";
constexpr std::string_view SESSION = "tavik-1700000000";
constexpr std::string_view PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// A request to the MCP server and its answer, with a bound on the wait: a
// server that never takes the connection answers nothing.
testing::RawAnswer ask_mcp(std::uint16_t port, std::string_view body) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return {};
  const timeval wait{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  testing::send_all(fd, testing::post(port, body, "Authorization: Bearer " + std::string(TOKEN) + "\r\n"));
  const std::string answer = testing::read_to_end(fd);
  ::close(fd);
  return testing::parse_answer(answer);
}

class McpFloodTest : public sync::test::SyncServerFixture {
 protected:
  McpFloodTest() {
    // The flood's own load must not end a phone's handshake.
    m_services.limits.handshake_deadline = std::chrono::seconds(20);
    m_services.limits.header_deadline = std::chrono::seconds(20);
    pair(m_phone);
    sync::install_exchange_hooks(m_services.routes, profile(), vault());
    EXPECT_TRUE(start().listening);

    library::testing::FixtureSession session;
    session.session_id = SESSION;
    session.title = "Planning";
    session.created_at_unix_seconds = 1'700'000'000;
    session.chunk_seconds = {60.0};
    session.speech = {"the budget is agreed", "we ship on friday"};
    library::testing::write_fixture_session(m_services.routes.sessions_folder, session);
    const auto transcript = sealfile::read_session_file(m_services.routes.sessions_folder / SESSION / "transcript.md");
    EXPECT_TRUE(transcript.has_value());
    if (transcript) m_transcript.assign(transcript->begin(), transcript->end());

    auto listener = bind_loopback_with_retry(0, false);
    EXPECT_TRUE(listener.has_value());
    m_mcp_port = listener->port();
    auto server = McpServer::start(
        std::move(*listener),
        {.port = m_mcp_port,
         .token = token_digest(TOKEN),
         .tools = make_tool_host({.state = &m_state, .vault = m_vault.get(), .emit = {}, .on_imported = {}})});
    EXPECT_TRUE(server.has_value());
    if (server) m_mcp = std::move(*server);
  }
  ~McpFloodTest() override { m_mcp.reset(); }

  // The phone's signed hello over TLS, answered and signed by this desktop,
  // and its time noted in the profile's hellos file.
  void expect_the_phone_says_hello() {
    const std::string body = R"({"v":5,"device_id":")" + m_phone.device_id() + R"(","sessions":[]})";
    const auto hello = ask(m_phone, "POST", "/hello", body);
    ASSERT_TRUE(hello) << "no answer to the phone's hello";
    EXPECT_EQ(hello->status, 200) << hello->body;
    EXPECT_TRUE(signed_by_desktop(*hello, "/hello", m_last_nonce));
    EXPECT_TRUE(sync::read_hellos(sync::hellos_path(profile())).contains(m_phone.device_id()));
  }

  // An assistant with the token: a ping and a session's transcript.
  void expect_the_assistant_is_answered() {
    const auto ping = ask_mcp(m_mcp_port, PING);
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    const auto read = ask_mcp(m_mcp_port, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)"
                                          R"({"name":"get_transcript","arguments":{"session_id":")" +
                                              std::string(SESSION) + R"("}}})");
    EXPECT_EQ(read.status, 200);
    auto reply = json::parse(read.body);
    ASSERT_TRUE(reply) << read.body;
    const json::Value* text = reply->find("result")->find("content")->as_array().at(0).find("text");
    EXPECT_EQ(text->as_string(), m_transcript);
  }

  // A ping with the token on a connection that stays open: the status.
  int ping_kept_open(int fd) const {
    testing::send_all(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_mcp_port) +
                              "\r\nAuthorization: Bearer " + std::string(TOKEN) +
                              "\r\nContent-Length: " + std::to_string(PING.size()) + "\r\n\r\n" + std::string(PING));
    return testing::parse_answer(testing::first_answer(fd, std::chrono::seconds(20))).status;
  }

  sync::test::TlsPhone m_phone;
  foundation::AppState m_state{profile()};
  std::string m_transcript;
  std::uint16_t m_mcp_port = 0;
  std::unique_ptr<McpServer> m_mcp;
};

// Hundreds of connections from two addresses against a limit of 512
// descriptors: the server holds 64 at most, 32 from one address, those
// without the token all but the slots kept for a token holder, and each
// newcomer takes the place of the one that waited longest without the
// token, so the assistant's new connections are served among them and its
// open one is kept.
TEST_F(McpFloodTest, AFloodPastTheCapLeavesThePhoneTheAssistantAndTheFilesAnswered) {
  ScopedOpenFileLimit limit(512);
  ASSERT_TRUE(limit.set());
  ASSERT_LT(lowest_free_descriptor(), 512 - static_cast<int>(MCP_DESCRIPTOR_RESERVE + MAX_MCP_CONNECTIONS));
  const int kept = testing::connect_loopback(m_mcp_port);
  ASSERT_GE(kept, 0);
  EXPECT_EQ(ping_kept_open(kept), 200);
  FloodProcess flood(TAVIK_LOOPBACK_FLOOD, m_mcp_port, {"127.0.0.2=400", "127.0.0.3=200"});
  ASSERT_EQ(flood.opened(), 600u);

  expect_the_phone_says_hello();
  expect_the_assistant_is_answered();
  EXPECT_EQ(ping_kept_open(kept), 200);
  ::close(kept);
  const auto counts = m_mcp->connection_counts();
  EXPECT_TRUE(flood.stop()) << "the flood did not end as it should";
  EXPECT_LE(counts.most_open, MAX_MCP_CONNECTIONS);
  EXPECT_EQ(counts.most_without_token, MAX_MCP_CONNECTIONS - MCP_CONNECTIONS_KEPT_FOR_TOKEN);
  EXPECT_EQ(counts.most_from_one_address, MAX_MCP_CONNECTIONS_PER_ADDRESS);
}

// Connections without the token from eight addresses, each reopened as
// soon as the server closes it, churn through the server as fast as it
// takes them: an assistant's ping on a new connection among them has sent
// its head when it is taken, and is never the one closed for a newcomer.
TEST_F(McpFloodTest, AChurnOfConnectionsWithoutTheTokenLeavesEveryAssistantPingAnswered) {
  std::vector<std::string> sources;
  for (int address = 2; address <= 9; ++address) sources.push_back("127.0.0." + std::to_string(address) + "=31");
  FloodProcess flood(TAVIK_LOOPBACK_FLOOD, m_mcp_port, sources);
  ASSERT_EQ(flood.opened(), 248u);
  constexpr int PINGS = 40;
  int answered = 0;
  for (int i = 0; i < PINGS; ++i) {
    if (ask_mcp(m_mcp_port, PING).status == 200) ++answered;
  }
  const auto closed = flood.stop();
  EXPECT_EQ(answered, PINGS);
  ASSERT_TRUE(closed) << "the flood did not end as it should";
  EXPECT_GT(*closed, 248u) << "the connections did not churn";
  EXPECT_EQ(m_mcp->connection_counts().most_without_token, MAX_MCP_CONNECTIONS - MCP_CONNECTIONS_KEPT_FOR_TOKEN);
}

// Connections without the token that each send the first byte of a
// request and nothing more, from six addresses, each reopened as soon as
// the server closes it: a byte is no token, so they make way before the
// assistant's idle connections with the token, which stay open and
// answer, and they never take the slots kept for a token holder, so every
// ping the assistant sends on a new connection among them is answered.
TEST_F(McpFloodTest, AOneByteFloodLeavesTheAssistantsConnectionsAndPingsAnswered) {
  constexpr int KEPT = 4;
  std::vector<int> kept;
  for (int i = 0; i < KEPT; ++i) {
    kept.push_back(testing::connect_loopback(m_mcp_port));
    ASSERT_GE(kept.back(), 0);
    EXPECT_EQ(ping_kept_open(kept.back()), 200);
  }
  std::vector<std::string> sources;
  for (int address = 2; address <= 7; ++address) sources.push_back("127.0.0." + std::to_string(address) + "=31");
  FloodProcess flood(TAVIK_LOOPBACK_FLOOD, m_mcp_port, sources, FloodBytes::OneByte);
  ASSERT_EQ(flood.opened(), 186u);
  // Past the head grace (a second) of the flood's first connections.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  constexpr int PINGS = 10;
  int answered = 0;
  std::vector<int> statuses;
  for (int i = 0; i < PINGS; ++i) {
    statuses.push_back(ask_mcp(m_mcp_port, PING).status);
    if (statuses.back() == 200) ++answered;
  }
  int kept_answered = 0;
  for (const int fd : kept) {
    if (ping_kept_open(fd) == 200) ++kept_answered;
    ::close(fd);
  }
  const auto counts = m_mcp->connection_counts();
  const auto closed = flood.stop();
  EXPECT_EQ(answered, PINGS) << "statuses of the pings on new connections: " << ::testing::PrintToString(statuses);
  EXPECT_EQ(kept_answered, KEPT) << "the assistant's open connections still answering";
  ASSERT_TRUE(closed) << "the flood did not end as it should";
  EXPECT_GT(*closed, 186u) << "the connections did not churn";
  EXPECT_EQ(counts.most_without_token, MAX_MCP_CONNECTIONS - MCP_CONNECTIONS_KEPT_FOR_TOKEN);
}

// A ping whose head comes in two writes `gap` apart, the first ending with
// the token's line: the status, 0 when none came.
int split_head_ping(std::uint16_t port, std::chrono::milliseconds gap) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return 0;
  testing::send_all(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nAuthorization: Bearer " + std::string(TOKEN) + "\r\n");
  std::this_thread::sleep_for(gap);
  testing::send_all(fd, "Content-Type: application/json\r\nContent-Length: " + std::to_string(PING.size()) +
                            "\r\nConnection: close\r\n\r\n" + std::string(PING));
  const int status = testing::parse_answer(testing::first_answer(fd, std::chrono::seconds(20))).status;
  ::close(fd);
  return status;
}

// Three processes of the one-byte flood, 558 connections: every one of
// them has sent a byte, so the grace a head gets protects none of them,
// and the oldest goes first. An assistant whose head comes in two writes
// has shown its token with the first and is no stranger from then on,
// however long the second takes: its pings are answered.
TEST_F(McpFloodTest, AHeadInTwoWritesUnderAOneByteFloodIsAnswered) {
  std::vector<std::string> sources;
  for (int address = 2; address <= 7; ++address) sources.push_back("127.0.0." + std::to_string(address) + "=31");
  std::vector<std::unique_ptr<FloodProcess>> floods;
  for (int i = 0; i < 3; ++i) {
    floods.push_back(std::make_unique<FloodProcess>(TAVIK_LOOPBACK_FLOOD, m_mcp_port, sources, FloodBytes::OneByte));
  }
  for (auto& flood : floods) ASSERT_EQ(flood->opened(), 186u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  constexpr int PINGS = 10;
  std::vector<std::pair<std::chrono::milliseconds, int>> answered;
  for (const auto gap : {std::chrono::milliseconds(300), std::chrono::milliseconds(1000)}) {
    std::vector<int> statuses;
    for (int i = 0; i < PINGS; ++i) statuses.push_back(split_head_ping(m_mcp_port, gap));
    answered.emplace_back(gap, static_cast<int>(std::ranges::count(statuses, 200)));
    std::cout << "split head " << gap.count() << " ms apart under the flood: " << answered.back().second << " of "
              << PINGS << " answered; statuses " << ::testing::PrintToString(statuses) << "\n";
  }
  const auto counts = m_mcp->connection_counts();
  std::size_t closed = 0;
  for (auto& flood : floods) closed += flood->stop().value_or(0);
  for (const auto& [gap, count] : answered) EXPECT_GE(count, PINGS - 1) << gap.count() << " ms apart";
  EXPECT_GE(counts.proven_before_head_whole, 2u * PINGS - 2);
  EXPECT_GT(closed, 558u) << "the connections did not churn";
  EXPECT_EQ(counts.most_without_token, MAX_MCP_CONNECTIONS - MCP_CONNECTIONS_KEPT_FOR_TOKEN);
}

// With fewer descriptors left than the reserve, the flood gets none of
// them: each connection is closed as soon as it is taken, and the phone's
// connection and the application's files find the descriptors they need.
TEST_F(McpFloodTest, TheLastDescriptorsStayWithTheRestOfTheApplication) {
  // Room for 60 more: fewer than the cap would take, all inside the reserve.
  ScopedOpenFileLimit limit(static_cast<rlim_t>(lowest_free_descriptor()) + 60);
  ASSERT_TRUE(limit.set());
  FloodProcess flood(TAVIK_LOOPBACK_FLOOD, m_mcp_port, {"127.0.0.2=150", "127.0.0.3=150"});
  ASSERT_EQ(flood.opened(), 300u);

  expect_the_phone_says_hello();
  std::vector<int> files;
  for (int i = 0; i < 40; ++i) files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(std::ranges::none_of(files, [](int fd) { return fd < 0; }));
  for (const int fd : files) ::close(fd);
  EXPECT_EQ(m_mcp->connection_counts().most_open, 0u);
  flood.stop();

  // With the limit back, the server serves again.
  limit.restore();
  expect_the_assistant_is_answered();
}

// Whether the server ends the connection within 20 seconds.
bool ended_by_server(int fd) { return testing::ended_by_server(fd, std::chrono::seconds(20)); }

// An accept that fails for lack of descriptors: the server gives back the
// descriptor of a connection without the token (never the one that showed
// it), and with none left to give it waits between tries instead of
// spinning on the connection that waits to be taken.
TEST_F(McpFloodTest, AnAcceptWithoutDescriptorsGivesOneBackOrWaits) {
  const auto server_thread = testing::thread_named("tavik-mcp");
  ASSERT_TRUE(server_thread);
  // An assistant's connection kept open after its ping, and an idle one.
  const int assistant = testing::connect_loopback(m_mcp_port);
  ASSERT_GE(assistant, 0);
  EXPECT_EQ(ping_kept_open(assistant), 200);
  const int idle = testing::connect_loopback(m_mcp_port);
  ASSERT_TRUE(holds_connections(*m_mcp, 2));
  const testing::ThreadCpuTime server_time(*server_thread);
  const std::vector<int> first = unconnected_sockets(3);
  const std::vector<int> second = unconnected_sockets(3);

  ScopedOpenFileLimit limit(static_cast<rlim_t>(lowest_free_descriptor()));
  ASSERT_TRUE(limit.set());
  connect_all(first, m_mcp_port);
  // The idle connection's descriptor goes back; the newcomers could only
  // have the last ones, and are refused.
  EXPECT_TRUE(ended_by_server(idle));
  for (const int fd : first) EXPECT_TRUE(ended_by_server(fd));
  pollfd assistant_open{.fd = assistant, .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&assistant_open, 1, 0), 0) << "the assistant's connection was closed";

  // Nothing left to give back: the server waits while a connection does.
  std::vector<int> taken;
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    taken.push_back(fd);
  }
  connect_all(second, m_mcp_port);
  const long before = server_time.ticks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = server_time.ticks();
  for (const int fd : taken) ::close(fd);
  limit.restore();
  // A spinning accept loop burns the whole second (100 ticks).
  ASSERT_GE(before, 0);
  EXPECT_LT(after - before, 20) << "processor ticks of the server's thread in one second without descriptors";

  // Once descriptors are back the waiting connections are taken, and the
  // assistant's connection still answers.
  EXPECT_TRUE(holds_connections(*m_mcp, 1 + second.size()));
  EXPECT_EQ(ping_kept_open(assistant), 200);
  for (const int fd : first) ::close(fd);
  for (const int fd : second) ::close(fd);
  ::close(idle);
  ::close(assistant);
  // Said once when the descriptors ran out, not at every try, nor again
  // when they ran out a second time within the minute: the tries after
  // the first are counted, and the count is written at the latest when
  // the server stops.
  m_mcp.reset();
  const auto said = [&](std::string_view start) {
    return std::ranges::count_if(m_log.records(), [&](const auto& record) { return record.message.starts_with(start); });
  };
  EXPECT_EQ(said("mcp: cannot accept: Too many open files (os error 24); trying again more slowly"), 1);
  EXPECT_EQ(said("mcp: cannot accept for lack of descriptors; "), 1);
}

}  // namespace
}  // namespace tavik::mcp::test
