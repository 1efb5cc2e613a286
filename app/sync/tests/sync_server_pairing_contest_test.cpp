// Pairing bodies that contend for their places over real TLS with the
// limits the app ships: more connections than the listener has slots,
// whose bodies keep every place (bodies in their first window, from
// addresses that each hold more connections than the phone's) or declare
// less than they send, each connection opened again at once when it ends.
// Beside them a new phone still pairs with its body sent late after its
// head, and a paired phone's hellos are answered.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "phone_side.h"
#include "sync_server_fixture.h"
#include "tavik/sync/testing/trickled_bodies.h"

namespace tavik::sync::test {
// Its own namespace: the unity build puts this file beside the other
// server tests.
namespace pairing_contest {
namespace {

using namespace std::chrono_literals;
using hostile::head_declaring;
using hostile::TrickledBodies;
using hostile::TrickleShape;

constexpr int HELLOS = 10;
constexpr auto BETWEEN_HELLOS = 150ms;
constexpr auto UNDER_WAY_LIMIT = 60s;
// The contention runs a whole cycle of its bodies before the phones come.
constexpr auto SETTLE = 2500ms;

struct ContestCase {
  const char* name;
  // One connection at a time from each of these.
  int addresses;
  int each;
  TrickleShape shape;
};

void PrintTo(const ContestCase& c, std::ostream* out) { *out << c.name; }

class PairingContestTest : public SyncServerFixture, public ::testing::WithParamInterface<ContestCase> {
 protected:
  PairingContestTest() {
    m_services.limits = SyncServerLimits{};
    pair(m_phone);
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
  }


  TlsPhone m_phone;
};

TEST_P(PairingContestTest, ANewPhonePairsWithItsBodyLateAndThePairedPhoneIsAnswered) {
  const ContestCase& c = GetParam();
  ASSERT_TRUE(pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix()));
  const PairingCode code = m_pairing.lock().window->code;
  ASSERT_TRUE(start().listening);

  const std::size_t connections = static_cast<std::size_t>(c.addresses * c.each);
  TrickledBodies trickle(port(), loopback_sources("127.0.2.", 1, c.addresses, c.each), c.shape);
  const auto give_up = std::chrono::steady_clock::now() + UNDER_WAY_LIMIT;
  while (trickle.heads_sent() < connections) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the contending bodies never got going";
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(SETTLE);

  const int answered = hellos_answered(m_phone, HELLOS, BETWEEN_HELLOS);
  RecordProperty("hellos_answered", answered);
  EXPECT_GE(answered, HELLOS - 1) << "hellos of the paired phone answered beside the contending bodies";
  for (const auto delay : {1500ms, 5000ms}) {
    const bool paired = new_phone_pairing_started(code, delay);
    RecordProperty("pairing_start_answered_after_" + std::to_string(delay.count()) + "ms", paired ? 1 : 0);
    EXPECT_TRUE(paired) << "a new phone's pairing start with its body " << delay.count() << " ms after its head";
  }
  std::printf("%s: %zu heads, %zu body bytes sent; %d of %d hellos answered\n", c.name, trickle.heads_sent(),
              trickle.bytes_sent(), answered, HELLOS);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PairingContestTest,
    ::testing::Values(
        // Each body ends inside its first window, where it keeps its place,
        // and a new one follows at once: every place is always held by a
        // body in its first window, from addresses that hold more
        // connections than the phone's.
        ContestCase{"FreshBodiesFromEightAddresses", 8, 3,
                    {.head = head_declaring("POST", "/pair/start", 2'000), .piece = 1, .pace = 100ms,
                     .hold = 1900ms}},
        // A body that declares less than it sends: what follows it reads as
        // a next request's head.
        ContestCase{"BodiesDeclaringLessThanTheySend", 24, 1,
                    {.head = head_declaring("POST", "/pair/start", 100), .piece = 400, .pace = 100ms,
                     .hold = 60s}}),
    [](const ::testing::TestParamInfo<ContestCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pairing_contest
}  // namespace tavik::sync::test
