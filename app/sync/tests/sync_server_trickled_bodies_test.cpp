// A paired phone's hellos, and a new phone's pairing, beside clients whose
// requests declare a body and then send it a few bytes at a time: requests
// refused at their head (an unsigned upload, a pairing start while no
// window is open), whose bodies the server reads away before it closes, and
// pairing starts dribbled while a window is open. Each trickling connection
// closes and opens again at once, below every address's rate. The server
// runs with the app's own deadlines, since how long such a client holds a
// slot is the point.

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
namespace trickled {
namespace {

using namespace std::chrono_literals;
using hostile::head_declaring;
using hostile::TrickledBodies;
using hostile::TrickleShape;

constexpr int HELLOS = 10;
// The phone's hellos are spread out, so that they meet the clients at
// every point of their cycle.
constexpr auto BETWEEN_HELLOS = 150ms;
// A new phone's pairing body this long after its head.
constexpr auto LATE_BODY = 1500ms;
// Only clients that never got going wait this out.
constexpr auto UNDER_WAY_LIMIT = 60s;

struct TrickleCase {
  const char* name;
  int addresses;
  // Sixteen connections in all, spread over the addresses.
  TrickleShape shape;
  // A pairing window is open while they trickle.
  bool window_open;
};

void PrintTo(const TrickleCase& c, std::ostream* out) { *out << c.name; }

// An upload of 100 MB, unsigned: refused 401 at its head.
TrickleShape refused_upload() {
  return {.head = head_declaring("PUT", "/file/x", 100'000'000), .piece = 100, .pace = 100ms, .hold = 1100ms};
}

class TrickledBodiesTest : public SyncServerFixture, public ::testing::WithParamInterface<TrickleCase> {
 protected:
  TrickledBodiesTest() {
    const SyncServerLimits app;
    m_services.limits.handshake_deadline = app.handshake_deadline;
    m_services.limits.header_deadline = app.header_deadline;
    m_services.limits.body_idle_deadline = app.body_idle_deadline;
    m_services.limits.pairing_body_deadline = app.pairing_body_deadline;
    m_services.limits.budget_wait = app.budget_wait;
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

TEST_P(TrickledBodiesTest, LeaveThePhoneItsHellosAndANewPhoneItsPairing) {
  const TrickleCase& c = GetParam();
  std::optional<PairingCode> code;
  if (c.window_open) {
    ASSERT_TRUE(pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix()));
    code = m_pairing.lock().window->code;
  }
  TrickledBodies trickle(port(), loopback_sources("127.0.0.", 2, c.addresses, 16 / c.addresses), c.shape);
  // Every connection has sent its head and a few pieces: the server holds
  // them all.
  const auto give_up = std::chrono::steady_clock::now() + UNDER_WAY_LIMIT;
  while (trickle.heads_sent() < 16 || trickle.bytes_sent() < 3 * 16 * c.shape.piece) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the trickle never got going";
    std::this_thread::sleep_for(10ms);
  }
  const std::size_t heads_before = trickle.heads_sent();
  const std::size_t bytes_before = trickle.bytes_sent();
  const int answered = hellos_answered();
  RecordProperty("hellos_answered", answered);
  EXPECT_GE(answered, HELLOS - 1) << "hellos of the paired phone answered beside the trickling bodies";
  if (code) {
    int started = 0;
    for (int i = 0; i < 2; ++i) started += new_phone_pairing_started(*code, 0ms) ? 1 : 0;
    RecordProperty("pairing_starts_answered", started);
    EXPECT_EQ(started, 2) << "pairing starts of a new phone answered beside the dribbled ones";
    // A phone whose stack writes the head and the body apart.
    const bool late = new_phone_pairing_started(*code, LATE_BODY);
    RecordProperty("late_pairing_start_answered", late ? 1 : 0);
    EXPECT_TRUE(late) << "a pairing start with its body " << LATE_BODY.count() << " ms after its head";
  }
  // The clients went on meanwhile: opening connections and sending heads,
  // or (the dribbled bodies, which the server keeps waiting beside the
  // phone's connections) sending their bytes.
  if (c.shape.hold < UNDER_WAY_LIMIT) {
    EXPECT_GT(trickle.heads_sent(), heads_before);
  }
  EXPECT_GT(trickle.bytes_sent(), bytes_before);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, TrickledBodiesTest,
    ::testing::Values(
        TrickleCase{"RefusedUploadsFromFourAddresses", 4, refused_upload(), false},
        TrickleCase{"RefusedUploadsFromEightAddresses", 8, refused_upload(), false},
        TrickleCase{"PairingStartsWhileNoWindowIsOpen", 4,
                    {.head = head_declaring("POST", "/pair/start", 100'000), .piece = 100, .pace = 100ms,
                     .hold = 1100ms},
                    false},
        // Bodies of 2,000 bytes, a byte every half second, held as long as
        // the server keeps them.
        TrickleCase{"PairingStartsDribbledIntoAnOpenWindow", 2,
                    {.head = head_declaring("POST", "/pair/start", 2'000), .piece = 1, .pace = 500ms, .hold = 60s},
                    true}),
    [](const ::testing::TestParamInfo<TrickleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trickled
}  // namespace tavik::sync::test
