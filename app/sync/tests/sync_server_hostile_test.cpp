// The sync server against clients that are not the phone: a flood of
// unpaired connections beside a paired phone, requests that fail
// authentication, and request heads whose body framing or Host is unclear
// (the raw bytes of a smuggling attempt, over real TLS on loopback).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "sync_server_fixture.h"

namespace tavik::sync::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// Long enough for a loaded machine to close a connection; only a server
// that keeps it open waits this out.
constexpr auto CLOSE_LIMIT = 10s;

class HostileClientsTest : public SyncServerFixture {
 protected:
  HostileClientsTest() {
    // A connection left open waits for its next request far longer than
    // CLOSE_LIMIT.
    m_services.limits.header_deadline = std::chrono::seconds(60);
    pair(m_phone);
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
    EXPECT_TRUE(start().listening);
  }

  std::string hello() const { return R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})"; }

  std::string signed_hello(const TlsPhone& phone) const {
    return raw_request("POST", "/hello", signed_headers(phone, "POST", "/hello", hello(), fresh_nonce()), hello());
  }

  bool hello_recorded() {
    for (const auto& [event, payload] : events()) {
      if (event == "sync:changed") return true;
    }
    return false;
  }

  TlsPhone m_phone;
};

// Each head carries a signed hello as its "body"; a server that misreads
// the framing answers that hidden request too. Nothing is answered but a
// plain 400, and the connection ends.
TEST_F(HostileClientsTest, AnUnclearBodyFramingOrHostIs400AndTheConnectionCloses) {
  struct Case {
    const char* what;
    // "{length}" stands for the Content-Length of the hidden request.
    std::string fields;
    bool chunked_body;
  };
  const std::vector<Case> cases = {
      {"chunked, identity", "Host: desk\r\nTransfer-Encoding: chunked, identity\r\n", false},
      {"identity", "Host: desk\r\nTransfer-Encoding: identity\r\n", false},
      {"gzip", "Host: desk\r\nTransfer-Encoding: gzip\r\n", false},
      {"gzip then chunked on two lines", "Host: desk\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       true},
      {"a length before chunked", "Host: desk\r\n{length}Transfer-Encoding: chunked\r\n", false},
      {"chunked before a length", "Host: desk\r\nTransfer-Encoding: chunked\r\n{length}", true},
      {"identity before a length", "Host: desk\r\nTransfer-Encoding: identity\r\nContent-Length: 0\r\n", false},
      {"no Host", "Content-Length: 0\r\n", false},
      {"two Hosts", "Host: desk\r\nHost: other\r\nContent-Length: 0\r\n", false},
  };
  for (const Case& c : cases) {
    clear_events();
    const std::string hidden = signed_hello(m_phone);
    std::string fields = c.fields;
    if (const auto at = fields.find("{length}"); at != std::string::npos) {
      fields.replace(at, 8, "Content-Length: " + std::to_string(hidden.size()) + "\r\n");
    }
    // The outer request is signed over an empty body.
    std::string request = "POST /hello HTTP/1.1\r\n" + fields;
    for (const auto& [name, value] : signed_headers(m_phone, "POST", "/hello", "", fresh_nonce())) {
      request += name + ": " + value + "\r\n";
    }
    request += "\r\n" + (c.chunked_body ? fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", hidden.size(), hidden) : hidden);
    PhoneConnection connection(port(), &m_phone);
    ASSERT_TRUE(connection.handshake()) << c.what;
    connection.send(request);
    const auto answer = connection.receive();
    if (!answer) {
      ADD_FAILURE() << c.what << ": closed without an answer";
      continue;
    }
    EXPECT_EQ(answer->status, 400) << c.what;
    EXPECT_FALSE(answer->signature) << c.what;
    EXPECT_FALSE(answer->keep_alive) << c.what;
    EXPECT_TRUE(connection.closed_within(CLOSE_LIMIT)) << c.what;
    EXPECT_FALSE(hello_recorded()) << c.what;
  }
}

}  // namespace
}  // namespace tavik::sync::test
