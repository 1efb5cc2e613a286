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

// Sixteen keep-alive connections from two addresses (eight each, the
// per-address cap) send an unsigned request every round, reconnecting when
// the server ended their connection, as an HTTP client does; a paired
// phone on a third address asks between the rounds.
TEST_F(HostileClientsTest, AnUnpairedFloodFromTwoAddressesNeverLocksOutAPairedPhone) {
  constexpr int ROUNDS = 10;
  const TlsPhone stranger;
  struct Flooder {
    std::string source;
    std::unique_ptr<PhoneConnection> connection;
  };
  std::vector<Flooder> flood;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 8; ++i) flood.push_back({source, nullptr});
  }
  int served = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (Flooder& flooder : flood) {
      if (!flooder.connection) {
        flooder.connection = std::make_unique<PhoneConnection>(port(), &stranger, "127.0.0.1", TLS1_3_VERSION,
                                                               flooder.source);
        if (!flooder.connection->handshake()) {
          flooder.connection.reset();
          continue;
        }
      }
      flooder.connection->send(raw_request("POST", "/hello", {}, ""));
      const auto answer = flooder.connection->receive();
      if (answer) {
        EXPECT_EQ(answer->status, 401) << round;
      }
      if (!answer || !answer->keep_alive) {
        if (answer) {
          EXPECT_TRUE(flooder.connection->closed_within(CLOSE_LIMIT)) << round;
        }
        flooder.connection.reset();
      }
    }
    const auto answer = ask(m_phone, "POST", "/hello", hello());
    if (answer && answer->status == 200) ++served;
  }
  RecordProperty("rounds_served", served);
  EXPECT_EQ(served, ROUNDS) << "rounds in which the paired phone was served";
}

TEST_F(HostileClientsTest, ARequestThatFailsAuthenticationGivesUpItsConnection) {
  const TlsPhone stranger;
  const std::string used_nonce = fresh_nonce();
  ASSERT_EQ(ask(m_phone, "POST", "/hello", hello(), {}, used_nonce)->status, 200);
  struct Case {
    const char* what;
    const TlsPhone* certificate;
    std::function<std::string()> request;
  };
  const std::vector<Case> cases = {
      {"no signed headers", &m_phone, [&] { return raw_request("POST", "/hello", {}, ""); }},
      {"no signed headers, with a body", &m_phone, [&] { return raw_request("POST", "/hello", {}, hello()); }},
      {"an unpaired device", &stranger, [&] { return signed_hello(stranger); }},
      {"a paired device on another certificate", &stranger, [&] { return signed_hello(m_phone); }},
      {"no client certificate", nullptr, [&] { return signed_hello(m_phone); }},
      {"a signature over another body", &m_phone,
       [&] { return raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", "{}", fresh_nonce()), hello()); }},
      {"a nonce used before", &m_phone,
       [&] { return raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", hello(), used_nonce), hello()); }},
  };
  for (const Case& c : cases) {
    PhoneConnection connection(port(), c.certificate);
    ASSERT_TRUE(connection.handshake()) << c.what;
    connection.send(c.request());
    const auto answer = connection.receive();
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, 401) << c.what;
    EXPECT_FALSE(answer->keep_alive) << c.what;
    EXPECT_TRUE(connection.closed_within(CLOSE_LIMIT)) << c.what;
  }
}

// What passes keeps its connection: signed requests one after another, a
// refused pairing request (not authenticated at all) between them, and an
// HTTP/1.0 request, which needs no Host.
TEST_F(HostileClientsTest, AuthenticatedAndPairingRequestsKeepTheirConnection) {
  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  connection.send(signed_hello(m_phone));
  EXPECT_EQ(connection.receive()->status, 200);
  connection.send(raw_request("POST", "/pair/start", {}, ""));
  EXPECT_EQ(connection.receive()->status, 409);
  connection.send(signed_hello(m_phone));
  const auto again = connection.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_TRUE(again->keep_alive);

  PhoneConnection old(port(), &m_phone);
  ASSERT_TRUE(old.handshake());
  Headers headers = signed_headers(m_phone, "POST", "/hello", hello(), fresh_nonce());
  std::string request = "POST /hello HTTP/1.0\r\nContent-Length: " + std::to_string(hello().size()) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  old.send(request + "\r\n" + hello());
  EXPECT_EQ(old.receive()->status, 200);
}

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
