// How the MCP endpoint reads request heads and bodies whose framing is
// unclear: each is answered with one 400 and its connection closed, before
// the loopback guard or the route sees it, so a request hidden in a body
// is never answered. Well-framed chunked bodies are read as usual.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "mcp_server_fixture.h"

namespace tavik::mcp::test {
namespace {

// How many answers the raw text of a connection holds.
std::size_t answers_in(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("HTTP/1.1 "); at != std::string_view::npos; at = text.find("HTTP/1.1 ", at + 1)) {
    ++count;
  }
  return count;
}

class McpFramingTest : public McpServerTest {
 protected:
  // A deadline that ends a held connection in a test that went wrong.
  McpFramingTest() { start(std::chrono::seconds(5)); }

  std::string own_host() const { return "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n"; }
  std::string chunked(std::string_view body) const { return fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body); }

  // Sends a chunked request with the token and `body`, the connection left
  // open, and expects the answer to a framing line too long. The wait is
  // past the server's deadline: an answer that came only then never comes.
  void expect_framing_too_long(const std::string& body, const char* what) {
    const int fd = testing::connect_loopback(m_port);
    ASSERT_GE(fd, 0);
    testing::send_all(fd, "POST /mcp HTTP/1.1\r\n" + own_host() + AUTH + "Transfer-Encoding: chunked\r\n\r\n" + body);
    const auto answer = parse_answer(first_answer(fd, std::chrono::seconds(20)));
    ::close(fd);
    EXPECT_EQ(answer.status, 400) << what;
    EXPECT_EQ(answer.body, "Failed to buffer the request body: a chunk-size line or trailer section longer than "
                           "16384 bytes")
        << what;
  }
};

TEST_F(McpFramingTest, AnUnclearFramingOrHostIsOne400AndTheConnectionCloses) {
  // Without the token: a server that reads it as a request answers 401.
  const std::string hidden = post(m_port, PING, "");
  const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
  const std::string ping_length = "Content-Length: " + std::to_string(PING.size()) + "\r\n";
  struct Case {
    const char* what;
    std::string fields;
    std::string body;
    std::string answer;  // the start of the plain-text answer
  };
  const std::vector<Case> cases = {
      {"chunked, identity", own_host() + "Transfer-Encoding: chunked, identity\r\n", hidden,
       "bad request: Transfer-Encoding other than chunked"},
      {"identity", own_host() + "Transfer-Encoding: identity\r\n", hidden,
       "bad request: Transfer-Encoding other than chunked"},
      {"gzip", own_host() + "Transfer-Encoding: gzip\r\n", hidden, "bad request: Transfer-Encoding other than chunked"},
      {"gzip then chunked on two lines", own_host() + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       chunked(hidden), "bad request: Transfer-Encoding other than chunked"},
      {"a length before chunked", own_host() + length + "Transfer-Encoding: chunked\r\n", hidden, "bad request: "},
      {"chunked before a length", own_host() + "Transfer-Encoding: chunked\r\n" + length, chunked(hidden),
       "bad request: "},
      {"identity before a length", own_host() + "Transfer-Encoding: identity\r\nContent-Length: 0\r\n", hidden,
       "bad request: Content-Length beside Transfer-Encoding"},
      {"no Host", ping_length, std::string(PING), "bad request: no Host, or more than one"},
      {"two Hosts, the first one's own", own_host() + "Host: attacker.example\r\n" + ping_length, std::string(PING),
       "bad request: no Host, or more than one"},
      {"a chunked body framed with bare line feeds", own_host() + "Transfer-Encoding: chunked\r\n",
       fmt::format("{:x}\n{}\n0\n\n", PING.size(), PING), "Failed to buffer the request body: bad chunk"},
      {"a last chunk ended by a bare line feed", own_host() + "Transfer-Encoding: chunked\r\n",
       fmt::format("{:x}\r\n{}\r\n0\n\n", PING.size(), PING), "Failed to buffer the request body: bad chunk"},
      {"a space before a field's colon", "Host : 127.0.0.1:" + std::to_string(m_port) + "\r\n" + ping_length,
       std::string(PING), "bad request: bad field"},
      {"a tab before a field's colon", own_host() + "Content-Length\t: " + std::to_string(PING.size()) + "\r\n",
       std::string(PING), "bad request: bad field"},
  };
  for (const Case& c : cases) {
    const std::string sent = "POST /mcp HTTP/1.1\r\n" + c.fields + AUTH + "\r\n" + c.body;
    const std::string text = round_trip(m_port, sent);
    const auto answer = parse_answer(text);
    EXPECT_EQ(answer.status, 400) << c.what;
    EXPECT_TRUE(answer.body.starts_with(c.answer)) << c.what << ": " << answer.body;
    EXPECT_NE(answer.head.find("text/plain; charset=utf-8"), std::string::npos) << c.what;
    EXPECT_EQ(answers_in(text), 1u) << c.what << ": " << text;
  }
}

// A chunk-size line (size, extensions and all), or the last chunk with its
// trailer section, may hold no more than a head: past it the request is
// answered 400 at once, however much more the client sends, and not once
// the client has sent it all.
TEST_F(McpFramingTest, AChunkFramingLineLongerThanAHeadIs400AtOnce) {
  constexpr std::size_t LIMIT = 16 * 1024;
  const std::string endless(1 << 20, 'a');
  const std::string data(0x28, 'a');
  struct Case {
    const char* what;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"an extension without an end", "28;x=" + endless},
      {"an extension one byte too long", "28;x=" + std::string(LIMIT - 4, 'a') + "\r\n" + data + "\r\n0\r\n\r\n"},
      {"the second chunk's line one byte too long",
       "28\r\n" + data + "\r\n28;x=" + std::string(LIMIT - 4, 'a') + "\r\n" + data + "\r\n0\r\n\r\n"},
      {"a size of leading zeros", std::string(LIMIT - 1, '0') + "28\r\n" + data + "\r\n0\r\n\r\n"},
      {"a trailer section without an end", "28\r\n" + data + "\r\n0\r\nX-Long: " + endless},
  };
  for (const Case& c : cases) expect_framing_too_long(c.body, c.what);
}

// The server sees the whole window of a framing line (the line and its
// CRLF, after the CRLF that ends the data before it) before it judges: a
// client that sends exactly that much and waits is answered 400 at once,
// not left until the deadline ends its connection.
TEST_F(McpFramingTest, AFramingLineThatFillsItsWindowIs400WithoutAnotherByte) {
  constexpr std::size_t WINDOW = 16 * 1024 + 2;
  const std::string data(0x28, 'a');
  const auto filled = [&](std::string start) { return start + std::string(WINDOW - start.size(), 'a'); };
  struct Case {
    const char* what;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"the first chunk's line", filled("28;x=")},
      {"the second chunk's line", "28\r\n" + data + "\r\n" + filled("28;x=")},
      {"the last chunk with its trailers", "28\r\n" + data + "\r\n" + filled("0\r\nX-T: ")},
  };
  for (const Case& c : cases) expect_framing_too_long(c.body, c.what);
}

// The longest framing lines a head may hold are read: a chunk-size line of
// 16384 bytes, first or after a chunk, and a trailer section as long.
TEST_F(McpFramingTest, AChunkFramingLineAsLongAsAHeadIsRead) {
  constexpr std::size_t LIMIT = 16 * 1024;
  const std::string expected = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  const std::string head =
      "POST /mcp HTTP/1.1\r\n" + own_host() + "Transfer-Encoding: chunked\r\nConnection: close\r\n" + AUTH + "\r\n";
  const std::string_view ping = PING;
  const std::string size = fmt::format("{:x}", ping.size());
  const std::string extension = ";x=" + std::string(LIMIT - size.size() - 3, 'a');
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"the first chunk's line", fmt::format("{}{}\r\n{}\r\n0\r\n\r\n", size, extension, ping)},
      {"the second chunk's line", fmt::format("1\r\n{}\r\n{:x}{}\r\n{}\r\n0\r\n\r\n", ping.substr(0, 1),
                                              ping.size() - 1, ";x=" + std::string(LIMIT - 5, 'a'), ping.substr(1))},
      {"the last chunk with its trailers",
       fmt::format("{}\r\n{}\r\n0\r\nX-T: {}\r\n\r\n", size, ping, std::string(LIMIT - 10, 'a'))},
  };
  for (const auto& [what, body] : bodies) {
    const auto answer = parse_answer(round_trip(m_port, head + body));
    EXPECT_EQ(answer.status, 200) << what << ": " << answer.body;
    EXPECT_EQ(answer.body, expected) << what;
  }
}

TEST_F(McpFramingTest, WellFramedChunkedBodiesAreRead) {
  const std::string expected = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  const std::string head = "POST /mcp HTTP/1.1\r\n" + own_host() + "Transfer-Encoding: chunked\r\nConnection: close\r\n" + AUTH + "\r\n";
  const std::string_view ping = PING;
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"one chunk", chunked(ping)},
      {"three chunks, a line feed inside the data",
       fmt::format("1\r\n{}\r\n1\r\n\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", ping.substr(0, 1), ping.size() - 1,
                   ping.substr(1))},
      {"an extension and a trailer",
       fmt::format("{:x};name=value\r\n{}\r\n0\r\nX-Trailer: 1\r\n\r\n", ping.size(), ping)},
  };
  for (const auto& [what, body] : bodies) {
    const auto answer = parse_answer(round_trip(m_port, head + body));
    EXPECT_EQ(answer.status, 200) << what;
    EXPECT_EQ(answer.body, expected) << what;
  }
}

}  // namespace
}  // namespace tavik::mcp::test
