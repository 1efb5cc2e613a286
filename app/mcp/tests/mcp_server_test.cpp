/*
 * Drives a live server over loopback sockets and checks the status, head and body that come back.
 * After start(), a test builds a request with post() or by hand and passes it to send(), which
 * makes the round trip and parses the answer. Tests that need a tool call in progress shut the
 * fixture's gate before the call goes out, wait on the tools' counters under their mutex, then
 * open the gate and notify; until that happens the held calls do not return. The last test writes
 * its requests in pieces itself and follows the server through its connection counters.
 */
#include "tavik/mcp/mcp_server.h"

#include <arpa/inet.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>
#include <vector>

#include "mcp_server_fixture.h"

namespace tavik::mcp::test {
namespace {

TEST_F(McpServerTest, ListensOnTheLoopbackAddressOnly) {
  auto listener = bind_loopback_with_retry(0, false);
  ASSERT_TRUE(listener.has_value());
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The kernel gives the bound address in network byte order, while INADDR_LOOPBACK is in host
  // order, hence ntohl before the comparison.
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST_F(McpServerTest, AnswersAPingWithTheRightToken) {
  start();
  const auto answer = send(post(m_port, PING, AUTH));
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.head.find("Content-Type: application/json"), std::string::npos);
  // The answer's keys come in alphabetical order, id before jsonrpc, although the request had them
  // the other way round.
  EXPECT_EQ(answer.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// `headers` holds raw header lines, each with its own CRLF. An empty `host` must leave the request
// with the server's own Host: NoToken expects 401, and a foreign Host would have been answered 403
// first.
struct RefusalCase {
  std::string name;
  std::string headers;
  std::string host;
  int status;
  std::string body;
};

class Refusals : public McpServerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, ComeBeforeAnyWork) {
  start();
  const auto answer = send(post(m_port, PING, GetParam().headers, GetParam().host));
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(answer.body, GetParam().body);
  // A refusal carries no challenge header, the 401 answers included.
  EXPECT_EQ(answer.head.find("WWW-Authenticate"), std::string::npos);
}

// The cases fix the order of the checks as well as their results. ForeignHostWithoutToken has two
// faults and expects 403, so the Host is judged before the token; ForeignHostAndOrigin expects the
// Host to be named, so it is judged before the Origin. The closing lambda makes each case's name
// part of the test's name, so names must be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"NoToken", "", "", 401, "missing or wrong bearer token"},
        RefusalCase{"WrongToken", "Authorization: Bearer the-tokem\r\n", "", 401, "missing or wrong bearer token"},
        RefusalCase{"LowerCaseScheme", "Authorization: bearer the-token\r\n", "", 401, "missing or wrong bearer token"},
        RefusalCase{"TwoSpaces", "Authorization: Bearer  the-token\r\n", "", 401, "missing or wrong bearer token"},
        RefusalCase{"ByteAboveTilde", "Authorization: Bearer the-token\x80\r\n", "", 401,
                    "missing or wrong bearer token"},
        // A web page that rebound its name to 127.0.0.1: refused even with
        // the token, and the answer names what gave it away (the Host first).
        RefusalCase{"ForeignOrigin", AUTH + "Origin: https://attacker.example\r\n", "", 403,
                    "forbidden: foreign Origin"},
        RefusalCase{"ForeignHost", AUTH, "attacker.example:80", 403, "forbidden: foreign Host"},
        RefusalCase{"ForeignHostWithoutToken", "", "attacker.example:80", 403, "forbidden: foreign Host"},
        RefusalCase{"ForeignHostAndOrigin", AUTH + "Origin: https://attacker.example\r\n", "attacker.example:80", 403,
                    "forbidden: foreign Host"},
        RefusalCase{"OwnHostOnAnotherPort", AUTH, "127.0.0.1:1", 403, "forbidden: foreign Host"}),
    [](const auto& info) { return info.param.name; });

TEST_F(McpServerTest, LoopbackOriginsAndLocalhostAreServed) {
  start();
  EXPECT_EQ(send(post(m_port, PING, AUTH + "Origin: http://localhost:6274\r\n")).status, 200);
  EXPECT_EQ(send(post(m_port, PING, AUTH, "localhost:" + std::to_string(m_port))).status, 200);
}

TEST_F(McpServerTest, AnOversizedBodyIs413BeforeTheToken) {
  start();
  // One byte over the limit, sent with a wrong token: 413 instead of 401 shows that the declared
  // size is judged first.
  const std::string body(MAX_REQUEST_BODY_BYTES + 1, ' ');
  const auto answer = send(post(m_port, body, "Authorization: Bearer wrong\r\n"));
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_NE(answer.head.find("text/plain; charset=utf-8"), std::string::npos);
  // The largest body allowed is read and answered.
  const std::string largest = std::string(PING) + std::string(MAX_REQUEST_BODY_BYTES - PING.size(), ' ');
  // Padding the ping with spaces up to exactly the limit keeps it valid JSON, as white space may
  // follow the value.
  EXPECT_EQ(send(post(m_port, largest, AUTH)).status, 200);
}

TEST_F(McpServerTest, RoutesOtherMethodsAndPaths) {
  start();
  // No Authorization line here: the 405 and 404 below are given without a token, so routing comes
  // ahead of that check.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\nConnection: close\r\n\r\n";
  auto get = send("GET /mcp HTTP/1.1\r\n" + host);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(send("DELETE /mcp HTTP/1.1\r\n" + host).status, 405);
  auto other = send("POST /other HTTP/1.1\r\n" + host);
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "");
}

TEST_F(McpServerTest, EmptyBodyIsAParseErrorAndANotificationIs202) {
  start();
  const auto empty = send(post(m_port, "", AUTH));
  EXPECT_EQ(empty.status, 200);
  // A JSON-RPC error travels in a 200 answer, and its id is null because none could be read from
  // the request.
  EXPECT_EQ(empty.body,
            R"({"error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 0"},"id":null,"jsonrpc":"2.0"})");
  // Without an id the message is a notification, which has no JSON-RPC response, so the 202 has an
  // empty body.
  const auto note = send(post(m_port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", AUTH));
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
}

TEST_F(McpServerTest, AFailureInTheWorkIs500AndTheServerKeepsServing) {
  start();
  const auto failed =
      send(post(m_port, R"({"id":1,"method":"tools/call","params":{"name":"throw"}})", AUTH));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(send(post(m_port, PING, AUTH)).status, 200);
}

TEST_F(McpServerTest, ARequestNotCompleteWithinTheDeadlineIsClosed) {
  start(std::chrono::milliseconds(200));
  // Nothing at all, on two connections: each is closed without an answer.
  const int silent[] = {testing::connect_loopback(m_port), testing::connect_loopback(m_port)};
  // Both connections are open before the first is waited for, so the server has to time them out
  // side by side.
  for (const int fd : silent) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(testing::ended_by_server(fd, std::chrono::seconds(10)));
    ::close(fd);
  }
  // Half a header, then nothing: the server closes without answering.
  EXPECT_EQ(round_trip(m_port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1"), "");
  // A body that never arrives whole.
  const std::string cut = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n" + AUTH +
                          "Content-Length: 100\r\n\r\n{\"id\":";
  // The head promises 100 bytes and 6 arrive. It carries the right token because without it the
  // server would answer 401 on the head alone.
  EXPECT_EQ(round_trip(m_port, cut), "");
  EXPECT_EQ(send(post(m_port, PING, AUTH)).status, 200);
}

TEST_F(McpServerTest, ToolCallsRunFourAtATimeAndTheOthersWait) {
  m_tools.open = false;
  start();
  const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"wait"}})";
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 6; ++i) {
    // The async policy gives each call a thread of its own; a deferred call would run only at
    // get(), and the wait for four calls inside would never end. The futures' destructors wait for
    // their threads, and `answers` is destroyed before `call`, so the captured references stay
    // valid.
    answers.push_back(std::async(std::launch::async, [&] { return round_trip(m_port, post(m_port, call, AUTH)); }));
  }
  {
    std::unique_lock lock(m_tools.mutex);
    m_tools.changed.wait(lock, [&] { return m_tools.inside == 4; });
  }
  while (m_server->tools_waiting() != 2) std::this_thread::yield();
  // Six calls were sent: four are inside the tool and held by the gate, which leaves two waiting
  // for a place.
  EXPECT_EQ(m_server->tools_running(), 4u);
  {
    // The flag changes under the mutex so that a tool thread cannot check it, miss the
    // notification and then sleep for good.
    std::lock_guard lock(m_tools.mutex);
    m_tools.open = true;
  }
  m_tools.changed.notify_all();
  for (auto& answer : answers) EXPECT_EQ(parse_answer(answer.get()).status, 200);
  // This is the peak over the whole run, so it also catches a fifth call let in after the gate
  // opened.
  EXPECT_EQ(m_tools.most_inside, 4);
}

TEST_F(McpServerTest, StoppingLetsARequestInProgressFinish) {
  m_tools.open = false;
  start();
  auto answer = std::async(std::launch::async, [&] {
    return round_trip(m_port, post(m_port, R"({"id":1,"method":"tools/call","params":{"name":"wait"}})", AUTH));
  });
  {
    std::unique_lock lock(m_tools.mutex);
    m_tools.changed.wait(lock, [&] { return m_tools.inside == 1; });
  }
  // The call is still held by the gate here, so stop() has to return without waiting for it;
  // otherwise the gate below would never be opened.
  m_server->stop();
  // The listener goes: a new connection is refused.
  for (int fd = testing::connect_loopback(m_port); fd >= 0; fd = testing::connect_loopback(m_port)) {
    ::close(fd);
    std::this_thread::yield();
  }
  {
    std::lock_guard lock(m_tools.mutex);
    m_tools.open = true;
  }
  m_tools.changed.notify_all();
  EXPECT_EQ(parse_answer(answer.get()).status, 200);
  m_server.reset();
}

// A head that has not come in whole is not served, wherever it was cut:
// its connection costs a wait on its socket until the rest comes (a head
// that already shows the token is counted as having shown it), and then
// it is served and answered like any other.
TEST_F(McpServerTest, AHeadIsServedOnlyOnceItIsWhole) {
  start();
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n" + AUTH +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(PING.size()) +
                           "\r\n\r\n";
  // The offset just past the CRLF of the Authorization line. A cut exactly there already includes
  // the whole line, hence >= in shows_token: three of the six cuts show the token and three do
  // not.
  const std::size_t token_line_ends = head.find(AUTH) + AUTH.size();
  // Cut after a byte, within and after the request line, after the token's
  // line, and one and two bytes before the end.
  const std::vector<std::size_t> cuts = {1, 10, head.find('\n') + 1, token_line_ends, head.size() - 2, head.size() - 1};
  const auto shows_token = [&](std::size_t cut) { return cut >= token_line_ends; };
  std::vector<int> fds;
  std::size_t with_token = 0;
  for (const std::size_t cut : cuts) {
    fds.push_back(testing::connect_loopback(m_port));
    ASSERT_GE(fds.back(), 0);
    testing::send_all(fds.back(), std::string_view(head).substr(0, cut));
    if (shows_token(cut)) ++with_token;
  }
  // The server has read those that show the token...
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The wait is bounded, so a server that never counts them fails the comparison below instead of
  // hanging the test.
  while (m_server->connection_counts().proven_before_head_whole < with_token &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // ...and has had time to read the others.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = m_server->connection_counts();
  EXPECT_EQ(before.proven_before_head_whole, with_token);
  EXPECT_EQ(before.served, 0u) << "connections served before their head was whole";
  EXPECT_EQ(before.open, cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    // Each connection gets exactly the bytes it lacks, then the body. With the cut at 10, the
    // first part was "POST /mcp " and this one starts at "HTTP/1.1".
    testing::send_all(fds[i], std::string_view(head).substr(cuts[i]));
    testing::send_all(fds[i], PING);
    const auto answer = parse_answer(first_answer(fds[i], std::chrono::seconds(20)));
    EXPECT_EQ(answer.status, 200) << "cut at " << cuts[i];
    EXPECT_EQ(answer.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    ::close(fds[i]);
  }
  EXPECT_EQ(m_server->connection_counts().served, cuts.size());
  EXPECT_EQ(m_server->connection_counts().proven_before_head_whole, with_token);
}

}  // namespace
}  // namespace tavik::mcp::test
