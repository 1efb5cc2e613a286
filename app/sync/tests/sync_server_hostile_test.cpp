// The sync server against clients that are not the phone: a flood of
// unpaired connections beside a paired phone, a storm of reconnects,
// requests that fail authentication, and request heads whose body framing
// or Host is unclear (the raw bytes of a smuggling attempt, over real TLS
// on loopback).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <boost/asio/write.hpp>
#include <functional>
#include <memory>
#include <thread>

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

  // One request on a new connection with that certificate: its answer
  // (none when the handshake failed or nothing came) and the connection.
  struct Exchange {
    std::unique_ptr<PhoneConnection> connection;
    std::optional<Answer> answer;
  };
  Exchange exchange(std::string_view request, const TlsPhone* certificate) {
    Exchange done{std::make_unique<PhoneConnection>(port(), certificate), std::nullopt};
    if (!done.connection->handshake()) return done;
    done.connection->send(request);
    done.answer = done.connection->receive();
    return done;
  }

  bool hello_recorded() {
    for (const auto& [event, payload] : events()) {
      if (event == "sync:changed") return true;
    }
    return false;
  }

  TlsPhone m_phone;
};

// What an unpaired client can send that is refused: an unsigned request,
// and either pairing step while no pairing window is open.
struct FloodCase {
  const char* name;
  const char* path;
  int status;
};

class UnpairedFloodTest : public HostileClientsTest, public ::testing::WithParamInterface<FloodCase> {};

// Sixteen keep-alive connections from two addresses (eight each, the
// per-address cap) send a refused request every round, reconnecting when
// the server ended their connection, as an HTTP client does; a paired
// phone on a third address asks between the rounds.
TEST_P(UnpairedFloodTest, FromTwoAddressesNeverLocksOutAPairedPhone) {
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
      flooder.connection->send(raw_request("POST", GetParam().path, {}, ""));
      const auto answer = flooder.connection->receive();
      if (answer) {
        EXPECT_EQ(answer->status, GetParam().status) << round;
        EXPECT_FALSE(answer->keep_alive) << round;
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

INSTANTIATE_TEST_SUITE_P(Refusals, UnpairedFloodTest,
                         ::testing::Values(FloodCase{"Unsigned", "/hello", 401},
                                           FloodCase{"PairStartWhileClosed", "/pair/start", 409},
                                           FloodCase{"PairWhileClosed", "/pair", 409}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// A client of a reconnect storm: from its source address it opens a TLS
// connection (without a client certificate: it needs none to be refused),
// sends an unsigned request with a body of a few megabytes at full speed,
// reads the answer and closes, again and again with no pause. The request
// is refused 401 at its head; the server reads the body away before it
// closes (so that a client does not lose the answer), which keeps each
// connection open a moment although the client never waits. Its TLS
// context is made once, so a connection costs it little.
class StormClient {
 public:
  StormClient(std::uint16_t port, std::string source) : m_port(port), m_source(std::move(source)) {
    m_tls.set_verify_mode(asio::ssl::verify_none);
  }

  // One round; true when the request was answered 401.
  bool round() {
    asio::ssl::stream<asio::ip::tcp::socket> stream(m_io, m_tls);
    auto& socket = stream.lowest_layer();
    boost::system::error_code error;
    socket.open(asio::ip::tcp::v4(), error);
    // Many short connections from one address: the port is picked at
    // connect, not held from bind.
    const int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!error) socket.bind({asio::ip::make_address(m_source), 0}, error);
    if (!error) socket.connect({asio::ip::make_address("127.0.0.1"), m_port}, error);
    if (!error) stream.handshake(asio::ssl::stream_base::client, error);
    if (error) return false;
    asio::write(stream, asio::buffer(m_request), error);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    if (!error) http::read(stream, buffer, answer, error);
    return !error && answer.result_int() == 401;
  }

 private:
  std::uint16_t m_port;
  std::string m_source;
  // Just under what the server reads away after an early answer.
  static constexpr std::size_t BODY_BYTES = 4'000'000;
  std::string m_request = raw_request("POST", "/hello", {}, std::string(BODY_BYTES, 'x'));
  asio::io_context m_io;
  asio::ssl::context m_tls{asio::ssl::context::tls_client};
};

// Two addresses reconnect as fast as they can, with no slowness at all:
// every request is answered 401 and its connection closed, and the next one
// opens at once. Each address keeps more connections on their way than its
// cap of eight, so a slot it gives back is taken again at once, and the two
// together would hold all sixteen. A paired phone on a third address says
// hello ten times, each on a new connection, while the storm runs.
TEST_F(HostileClientsTest, AReconnectStormFromTwoAddressesLeavesRoomForAPairedPhone) {
  constexpr int HELLOS = 10;
  constexpr int CLIENTS_PER_ADDRESS = 16;
  std::atomic<int> refusals{0};
  std::vector<std::jthread> storm;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < CLIENTS_PER_ADDRESS; ++i) {
      storm.emplace_back([&, source](std::stop_token calm) {
        StormClient client(port(), source);
        while (!calm.stop_requested()) {
          if (client.round()) ++refusals;
        }
      });
    }
  }
  // The storm is under way once the server has answered as many of its
  // requests as it has clients.
  constexpr int UNDER_WAY = 2 * CLIENTS_PER_ADDRESS;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (refusals < UNDER_WAY && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  ASSERT_GE(refusals, UNDER_WAY) << "the storm never got going";

  int served = 0;
  const int before = refusals;
  for (int i = 0; i < HELLOS; ++i) {
    const auto answer = ask(m_phone, "POST", "/hello", hello());
    if (answer && answer->status == 200) ++served;
  }
  const int during = refusals - before;
  storm.clear();
  RecordProperty("hellos_served", served);
  RecordProperty("storm_answers_during_hellos", during);
  EXPECT_GE(served, HELLOS - 1) << "hellos of the paired phone answered during the storm";
  // The storm went on being answered while the phone said hello.
  EXPECT_GE(during, 16);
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

// What passes keeps its connection: signed requests one after another, and
// an HTTP/1.0 request, which needs no Host.
TEST_F(HostileClientsTest, AuthenticatedRequestsKeepTheirConnection) {
  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  connection.send(signed_hello(m_phone));
  EXPECT_EQ(connection.receive()->status, 200);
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

// The pairing routes need no signature, so anyone can be refused there:
// every refusal ends its connection, with or without an open window, even
// on the paired phone's own certificate.
TEST_F(HostileClientsTest, ARefusedPairingRequestGivesUpItsConnection) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const auto refused = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const auto [connection, answer] = exchange(c.request, &m_phone);
      ASSERT_TRUE(answer) << c.what;
      EXPECT_EQ(answer->status, c.status) << c.what;
      EXPECT_FALSE(answer->keep_alive) << c.what;
      EXPECT_TRUE(connection->closed_within(CLOSE_LIMIT)) << c.what;
    }
  };
  refused({{"start, no window", raw_request("POST", "/pair/start", {}, ""), 409},
           {"finish, no window", raw_request("POST", "/pair", {}, ""), 409}});
  ASSERT_TRUE(pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix()));
  refused({{"start, a body that does not read", raw_request("POST", "/pair/start", {}, "{}"), 400},
           {"finish without its headers", raw_request("POST", "/pair", {}, "{}"), 400},
           {"finish of an unknown handshake",
            raw_request("POST", "/pair", {{"X-Tavik-Pair-Session", "none"}, {"X-Tavik-Pair-Mac", "AAAA"}}, "{}"),
            400}});
  m_clock.advance(std::chrono::seconds(600));
  refused({{"start, window expired", raw_request("POST", "/pair/start", {}, ""), 410}});
}

// A refusal sent before the body was read leaves that body on the wire:
// read as a next request, a body that holds a signed hello would be
// answered. The connection ends instead, and the answer still arrives.
TEST_F(HostileClientsTest, ARefusalBeforeTheBodyWasReadClosesTheConnection) {
  const TlsPhone stranger;
  struct Case {
    const char* what;
    const char* path;
    const TlsPhone* certificate;
    int status;
  };
  const auto refused = [&](const Case& c) {
    clear_events();
    const auto [connection, answer] = exchange(raw_request("POST", c.path, {}, signed_hello(m_phone)), c.certificate);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    EXPECT_FALSE(answer->keep_alive) << c.what;
    EXPECT_TRUE(connection->closed_within(CLOSE_LIMIT)) << c.what;
    EXPECT_FALSE(hello_recorded()) << c.what;
  };
  refused({"pairing start, no window", "/pair/start", &m_phone, 409});
  refused({"pairing finish, no window", "/pair", &stranger, 409});
  refused({"unsigned", "/hello", &m_phone, 401});
  ASSERT_TRUE(pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix()));
  m_clock.advance(std::chrono::seconds(600));
  refused({"pairing start, window expired", "/pair/start", &m_phone, 410});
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
      {"a space before a field's colon", "Host : desk\r\n{length}", false},
      {"a tab before a field's colon", "Host: desk\r\nX-Note\t: x\r\n{length}", false},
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

// A chunked body is refused 413 from its head alone: no chunk-size line is
// read, however long it grows, so none is held. The answer comes while the
// client is still sending.
TEST_F(HostileClientsTest, AChunkedBodyIs413BeforeAnyChunkSizeLineIsRead) {
  const std::string endless = "28;x=" + std::string(1 << 20, 'a');
  const auto chunked = [&](std::string_view path, const Headers& headers) {
    std::string text = "POST " + std::string(path) + " HTTP/1.1\r\nHost: desk\r\nTransfer-Encoding: chunked\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    return text + "\r\n" + endless;
  };
  ASSERT_TRUE(pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix()));
  struct Case {
    const char* what;
    std::string request;
    bool signed_answer;
  };
  const std::vector<Case> cases = {
      {"a signed hello", chunked("/hello", signed_headers(m_phone, "POST", "/hello", "", fresh_nonce())), true},
      {"a pairing start in an open window", chunked("/pair/start", {}), false},
  };
  for (const Case& c : cases) {
    const auto [connection, answer] = exchange(c.request, &m_phone);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, 413) << c.what;
    EXPECT_EQ(answer->signature.has_value(), c.signed_answer) << c.what;
    EXPECT_FALSE(answer->keep_alive) << c.what;
  }
}

}  // namespace
}  // namespace tavik::sync::test
