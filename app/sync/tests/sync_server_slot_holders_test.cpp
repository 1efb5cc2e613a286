// A paired phone's hellos beside clients that hold the sync server's
// connections without ever sending a signed request: handshakes that
// dribble in a byte at a time, and a storm of real handshakes just under
// each address's rate, each held a second. The server runs with the app's
// own deadlines, since how long such a client holds a slot is the point.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sync_server_fixture.h"
#include "tavik/sync/testing/hostile_clients.h"

namespace tavik::sync::test {
namespace {

using namespace std::chrono_literals;
using hostile::HandshakeStorm;
using hostile::StalledHandshakes;

constexpr int HELLOS = 10;
// The phone's hellos are spread out, so that they meet the clients at
// every point of their cycle.
constexpr auto BETWEEN_HELLOS = 150ms;
// Only a client that never got going waits this out.
constexpr auto UNDER_WAY_LIMIT = 60s;

// Waits until `done` holds; false when it did not within the limit.
template <typename Done>
bool under_way(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + UNDER_WAY_LIMIT;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class SlotHoldersTest : public SyncServerFixture {
 protected:
  SlotHoldersTest() {
    const SyncServerLimits app;
    m_services.limits.handshake_deadline = app.handshake_deadline;
    m_services.limits.header_deadline = app.header_deadline;
    pair(m_phone);
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
    EXPECT_TRUE(start().listening);
  }

  // The phone's hellos, each on a new connection: how many were answered.
  int hellos_answered() { return SyncServerFixture::hellos_answered(m_phone, HELLOS, BETWEEN_HELLOS); }

  TlsPhone m_phone;
};

// Sixteen connections from two addresses (each address's share of eight)
// send a ClientHello a byte every half second, and open a new connection
// when the server closes one: they would hold every slot for the whole
// handshake deadline, again and again.
TEST_F(SlotHoldersTest, HandshakesDribbledFromTwoAddressesLeaveThePhoneItsHellos) {
  StalledHandshakes dribble(port(), loopback_sources("127.0.0.", 2, 2, 8), 500ms);
  // Each has sent a few bytes: the server holds them all.
  ASSERT_TRUE(under_way([&] { return dribble.bytes_sent() >= 3 * 16; })) << "the dribble never got going";
  const int answered = hellos_answered();
  RecordProperty("hellos_answered", answered);
  EXPECT_GE(answered, HELLOS - 1) << "hellos of the paired phone answered beside the dribbled handshakes";
  EXPECT_GE(dribble.opened(), 16u);
}

struct StormCase {
  const char* name;
  int addresses;
};

class HandshakeStormTest : public SlotHoldersTest, public ::testing::WithParamInterface<StormCase> {};

// Each address opens 7.9 connections a second, just under its rate of
// eight, finishes a real TLS handshake on each and holds it a second
// without a request: about eight open connections per address at any time.
TEST_P(HandshakeStormTest, JustUnderTheRateLeavesThePhoneItsHellos) {
  const int addresses = GetParam().addresses;
  HandshakeStorm storm(port(), loopback_sources("127.0.0.", 2, addresses, 1), 7.9, 1000ms);
  // A second's worth of handshakes from every address: it holds its share.
  const auto settled = static_cast<std::size_t>(8 * addresses);
  ASSERT_TRUE(under_way([&] { return storm.handshakes() + storm.failures() >= settled; })) << "the storm never got going";
  const std::size_t before = storm.handshakes();
  const int answered = hellos_answered();
  const std::size_t during = storm.handshakes() - before;
  RecordProperty("hellos_answered", answered);
  RecordProperty("storm_handshakes_during_hellos", static_cast<int>(during));
  EXPECT_GE(answered, HELLOS - 1) << "hellos of the paired phone answered during the storm";
  // The storm went on while the phone said hello.
  EXPECT_GE(during, 8u);
}

INSTANTIATE_TEST_SUITE_P(Sources, HandshakeStormTest,
                         ::testing::Values(StormCase{"TwoAddresses", 2}, StormCase{"EightAddresses", 8}),
                         [](const ::testing::TestParamInfo<StormCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::sync::test
