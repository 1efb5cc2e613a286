// A request's deadline bounds its body too, and a client without the token
// gets no reading of its body at all: answered 401 on its head, whatever
// the body's framing or pace.

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mcp_server_fixture.h"
#include "tavik/mcp/testing/server_thread.h"

namespace tavik::mcp::test {
namespace {

// What became of a connection that sent without pause.
struct Flooded {
  bool ended = false;  // the server ended it within the bound
  std::string answer;  // what the server sent before that
};

// Sends `piece` over and over from a thread of its own on the processors
// given, as fast as the server takes it, until the server ends the
// connection or the bound passes.
Flooded send_until_ended(int fd, std::string_view piece, const cpu_set_t& cpus, std::chrono::seconds bound) {
  std::jthread sender([fd, piece, cpus] {
    ::sched_setaffinity(0, sizeof cpus, &cpus);
    while (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  Flooded flooded;
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!flooded.ended && std::chrono::steady_clock::now() < give_up) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 100) != 1) continue;
    char bytes[4096];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got > 0) {
      flooded.answer.append(bytes, static_cast<std::size_t>(got));
    } else {
      flooded.ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  // Ends a sender the server left waiting.
  ::shutdown(fd, SHUT_RDWR);
  return flooded;
}

class McpSlowBodyTest : public McpServerTest {
 protected:
  std::string head(std::string_view fields) const {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n" + std::string(fields) + "\r\n";
  }
};

// Without the token the head alone is answered: the server does not wait
// for a body that never comes.
TEST_F(McpSlowBodyTest, AHeadWithoutTheTokenIs401BeforeItsBody) {
  start(std::chrono::seconds(5));
  const std::vector<std::pair<const char*, std::string>> heads = {
      {"a length, no token", head("Content-Length: 100\r\n")},
      {"a length, a wrong token", head("Authorization: Bearer wrong\r\nContent-Length: 100\r\n")},
      {"chunked, no token", head("Transfer-Encoding: chunked\r\n")},
      {"chunked, a token in another scheme", head("Authorization: Basic the-token\r\nTransfer-Encoding: chunked\r\n")},
  };
  for (const auto& [what, sent] : heads) {
    const int fd = testing::connect_loopback(m_port);
    ASSERT_GE(fd, 0);
    testing::send_all(fd, sent);
    // Past the server's deadline: an answer that waited for the body never comes.
    const auto answer = parse_answer(first_answer(fd, std::chrono::seconds(20)));
    ::close(fd);
    EXPECT_EQ(answer.status, 401) << what;
    EXPECT_EQ(answer.body, "missing or wrong bearer token") << what;
  }
}

// One-byte chunks each behind an extension of 16,000 bytes, sent faster
// than the server can read them (its thread starved of processor time):
// the body grows by a byte per 16 KB and the server's reads always find
// bytes waiting, the case in which a stream's own timer never ends them.
// With the token the connection ends at the deadline; without it the head
// is answered 401 and the rest is dropped for no longer.
TEST_F(McpSlowBodyTest, AChunkedBodyThatNeverEndsEndsAtTheDeadline) {
  start(std::chrono::milliseconds(500));
  const auto server = testing::thread_named("tavik-mcp");
  ASSERT_TRUE(server);
  const testing::StarvedThread starved(*server);
  if (!starved.starved()) GTEST_SKIP() << "needs two processors and the idle scheduling class";
  std::string chunks;
  while (chunks.size() < 1024 * 1024) chunks += "1;x=" + std::string(16'000, 'a') + "\r\n{\r\n";
  struct Case {
    const char* what;
    std::string auth;
    int status;  // of the answer, 0 for none
  };
  const std::vector<Case> cases = {{"with the token", AUTH, 0}, {"without it", "", 401}};
  for (const Case& c : cases) {
    const int fd = testing::connect_loopback(m_port);
    ASSERT_GE(fd, 0);
    testing::send_all(fd, head(c.auth + "Transfer-Encoding: chunked\r\n"));
    // Forty times the deadline: a server that reads on until the body
    // limit (2 MiB of data, 32 GB of framing) is still reading then.
    const Flooded flooded = send_until_ended(fd, chunks, starved.others(), std::chrono::seconds(20));
    ::close(fd);
    EXPECT_TRUE(flooded.ended) << c.what;
    EXPECT_EQ(parse_answer(flooded.answer).status, c.status) << c.what << ": " << flooded.answer.substr(0, 200);
  }
}

}  // namespace
}  // namespace tavik::mcp::test
