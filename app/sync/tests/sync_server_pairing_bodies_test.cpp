// Pairing bodies over real TLS, with the limits the app ships: a phone
// whose HTTP stack writes the head and the body apart, or whose link is
// slow, pairs as long as each body arrives within the pairing deadline;
// and of bodies that are still arriving, only the budget's few hold their
// connections while the rest make way for a paired phone.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "phone_side.h"
#include "sync_server_fixture.h"

namespace tavik::sync::test {
// Its own namespace: the unity build puts this file beside the other
// server tests.
namespace pairing_bodies {
namespace {

using namespace std::chrono_literals;

class PairingBodiesTest : public SyncServerFixture {
 protected:
  PairingBodiesTest() {
    m_services.limits = SyncServerLimits{};
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
  }

  PairingCode open_window() {
    EXPECT_TRUE(pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix()));
    return m_pairing.lock().window->code;
  }
};

class DelayedBodiesTest : public PairingBodiesTest, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

// Both steps of the pairing, each with its body `delay` after its head and
// nothing else on the server.
TEST_P(DelayedBodiesTest, APhonePairsWithItsBodiesSentAfterTheirHeads) {
  const std::chrono::milliseconds delay = GetParam();
  const PairingCode code = open_window();
  ASSERT_TRUE(start().listening);
  const TlsPhone phone;
  const PhoneSide side = phone_side_of(phone);

  PhoneConnection connection(port(), &phone);
  ASSERT_TRUE(connection.handshake());
  const PhoneStart begun = side.start(code);
  send_apart(connection, raw_request("POST", "/pair/start", {}, start_body(begun.request)), delay);
  const auto started = connection.receive();
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  const auto reply = json::read<PairReplyV2>(started->body);
  ASSERT_TRUE(reply);
  const auto secret = side.confirm(code, begun, *reply);
  ASSERT_TRUE(secret);

  const std::string finish = finish_body(side.pair_request());
  send_apart(
      connection,
      raw_request("POST", "/pair",
                  {{"X-Tavik-Pair-Session", reply->session_id}, {"X-Tavik-Pair-Mac", pair_mac_b64(*secret, finish)}},
                  finish),
      delay);
  const auto paired = connection.receive();
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->body;
  const auto identity = load_sync_identity(profile(), vault()).value();
  ASSERT_EQ(identity.paired.size(), 1u);
  EXPECT_EQ(identity.paired[0].device_id, phone.device_id());
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayedBodiesTest, ::testing::Values(0ms, 1500ms, 5000ms, 9000ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                           return "After" + std::to_string(info.param.count()) + "ms";
                         });

// Requests whose clients leave in the middle of their bodies, as many as
// their address or the listener may hold: each frees its place as soon as
// its client is gone, not at the body's deadline (a minute here), so the
// next connection of the same kind is served at once.
TEST_F(PairingBodiesTest, ABodyWhoseClientLeavesFreesItsPlaceAtOnce) {
  m_services.limits.pairing_body_deadline = 60s;
  m_services.limits.body_idle_deadline = 60s;
  const PairingCode code = open_window();
  const TlsPhone phone;
  pair(phone);
  ASSERT_TRUE(start().listening);
  const std::string hello = R"({"v":5,"device_id":")" + phone.device_id() + R"("})";
  const auto hello_request = [&] {
    return raw_request("POST", "/hello", signed_headers(phone, "POST", "/hello", hello, fresh_nonce()), hello);
  };
  const TlsPhone stranger;
  const auto pairing_start = [&] {
    return raw_request("POST", "/pair/start", {}, start_body(phone_side_of(stranger).start(code).request));
  };
  struct Case {
    const char* what;
    // How many leave: the address's share of connections that have not
    // proven themselves, or every connection of the listener.
    int leaving;
    const TlsPhone* client;
    const char* source;
    std::function<std::string()> request;
  };
  const Case cases[] = {
      {"pairing starts from one address", 8, &stranger, "127.0.3.1", pairing_start},
      {"the paired phone's hellos", 16, &phone, "127.0.3.2", hello_request},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.leaving; ++i) {
      PhoneConnection leaving(port(), c.client, "127.0.0.1", TLS1_3_VERSION, c.source);
      ASSERT_TRUE(leaving.handshake()) << c.what << " " << i;
      const std::string request = c.request();
      // The head, and a few bytes of the body while it is being read; then
      // the client is gone.
      const std::size_t head_end = request.find("\r\n\r\n") + 4;
      leaving.send(std::string_view(request).substr(0, head_end));
      for (int piece = 0; piece < 2; ++piece) {
        std::this_thread::sleep_for(50ms);
        leaving.send(std::string_view(request).substr(head_end + 5 * piece, 5));
      }
    }
    // The server has met each of them leaving.
    std::this_thread::sleep_for(300ms);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    std::optional<Answer> answer;
    while (!answer && std::chrono::steady_clock::now() < give_up) {
      PhoneConnection next(port(), c.client, "127.0.0.1", TLS1_3_VERSION, c.source);
      if (next.handshake()) {
        next.send(c.request());
        answer = next.receive();
      }
      if (!answer) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(answer) << c.what << ": the places of the clients that left are still held";
    EXPECT_EQ(answer->status, 200) << c.what;
  }
}

struct BudgetCase {
  const char* name;
  // One connection with a pairing start still arriving per entry.
  std::vector<std::string> sources;
  // How many of them hold one of the places the server works for.
  std::size_t placed;
};

void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }

class ShippedBudgetTest : public PairingBodiesTest, public ::testing::WithParamInterface<BudgetCase> {};

// Pairing starts whose heads came and whose bodies have not: the paired
// phone then opens connections until the server has no place left. Only
// the budget's bodies (four at once, two from one address) are waited for
// as busy connections, in places the phone's then cannot take; every other
// one waits beside the phone's connections, and all are answered once
// their bodies come.
TEST_P(ShippedBudgetTest, BodiesBeyondTheBudgetWaitBesideThePhonesConnections) {
  const BudgetCase& c = GetParam();
  const PairingCode code = open_window();
  const TlsPhone phone;
  pair(phone);
  ASSERT_TRUE(start().listening);

  std::vector<std::unique_ptr<PhoneConnection>> waiting;
  std::vector<std::string> bodies;
  for (const std::string& source : c.sources) {
    const TlsPhone stranger;
    const PhoneSide side = phone_side_of(stranger);
    auto connection = std::make_unique<PhoneConnection>(port(), &stranger, "127.0.0.1", TLS1_3_VERSION, source);
    ASSERT_TRUE(connection->handshake()) << source;
    const std::string request = raw_request("POST", "/pair/start", {}, start_body(side.start(code).request));
    const std::size_t head_end = request.find("\r\n\r\n") + 4;
    connection->send(std::string_view(request).substr(0, head_end));
    bodies.push_back(request.substr(head_end));
    waiting.push_back(std::move(connection));
  }
  // Their bodies are being waited for.
  std::this_thread::sleep_for(300ms);

  // Eight connections from each of two addresses of the phone, under its
  // address's rate.
  const std::string hello = R"({"v":5,"device_id":")" + phone.device_id() + R"("})";
  std::vector<std::unique_ptr<PhoneConnection>> held;
  for (int i = 0; i < 16; ++i) {
    std::this_thread::sleep_for(130ms);
    auto connection = std::make_unique<PhoneConnection>(port(), &phone, "127.0.0.1", TLS1_3_VERSION,
                                                        i < 8 ? "127.0.1.1" : "127.0.1.2");
    if (!connection->handshake()) continue;
    const std::string nonce = fresh_nonce();
    connection->send(raw_request("POST", "/hello", signed_headers(phone, "POST", "/hello", hello, nonce), hello));
    const auto answer = connection->receive();
    if (answer && answer->status == 200) held.push_back(std::move(connection));
  }

  std::size_t kept = 0;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    waiting[i]->send(bodies[i]);
    const auto answer = waiting[i]->receive();
    if (answer && answer->status == 200) ++kept;
  }
  RecordProperty("bodies_kept", static_cast<int>(kept));
  EXPECT_EQ(kept, c.sources.size()) << "bodies still arriving that kept their connection";
  EXPECT_EQ(held.size(), 16 - c.placed) << "the phone's connections";
}

std::vector<std::string> addresses(int count, int each) {
  std::vector<std::string> list;
  for (int address = 0; address < count; ++address) {
    for (int i = 0; i < each; ++i) list.push_back("127.0.0." + std::to_string(2 + address));
  }
  return list;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShippedBudgetTest,
                         ::testing::Values(BudgetCase{"EightFromOneAddress", addresses(1, 8), 2},
                                           BudgetCase{"OneFromEachOfEightAddresses", addresses(8, 1), 4}),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pairing_bodies
}  // namespace tavik::sync::test
