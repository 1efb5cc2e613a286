// Phones a Wi-Fi round trip away beside hostile neighbours, at the limits
// the app ships, over real interfaces in a network namespace: each phone's
// TLS handshake begins 60 ms after its TCP connect, and each of its
// connections comes from a fresh address of its /64, so that no mark of an
// address it used before shields it. Beside it, neighbours of its /64
// re-open stalled handshakes as soon as the server closes them, or many
// addresses (of its /64, or of its IPv4 LAN) keep re-opening pairing bodies
// while a pairing window is open. The paired phone's hellos are answered,
// a new phone that retries pairs, and once the flood ends the server holds
// nothing of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "on_link_namespace.h"
#include "phone_side.h"
#include "tavik/sync/testing/trickled_bodies.h"

namespace tavik::sync::test {
// Its own namespace: the unity build puts this file beside the other
// server tests.
namespace slow_link {
namespace {

using namespace std::chrono_literals;

// A Wi-Fi round trip before the phone's handshake.
constexpr auto WIFI_ROUND_TRIP = 60ms;
constexpr int HELLOS = 10;
constexpr auto UNDER_WAY_LIMIT = 30s;

TEST(SyncServerSlowLink, RunsTheNeighbourCasesInANetworkNamespace) {
  run_cases_in_a_namespace("*/SlowPhoneBesideStalledNeighbours.*");
}

TEST(SyncServerSlowLink, RunsTheSlash64FloodCasesInANetworkNamespace) {
  run_cases_in_a_namespace("Slash64/PairingFlood.*");
}

TEST(SyncServerSlowLink, RunsTheLanFloodCasesInANetworkNamespace) {
  run_cases_in_a_namespace("Lan/PairingFlood.*");
}

// `count` hellos at once, each on its own connection and thread: how many
// were answered.
int concurrent_hellos(int count, const std::function<int()>& hello) {
  std::atomic<int> answered{0};
  std::vector<std::jthread> phones;
  for (int i = 0; i < count; ++i) {
    phones.emplace_back([&] {
      if (hello() == 200) ++answered;
    });
  }
  phones.clear();
  return answered;
}

class SlowPhoneBesideStalledNeighbours : public SyncServerOnLinkInside, public ::testing::WithParamInterface<int> {};

// Neighbours of the phone's /64, `GetParam()` addresses, each holding a
// handshake that never ends and re-opening it as soon as the server closes
// it: at least nine of the paired phone's ten hellos are answered.
TEST_P(SlowPhoneBesideStalledNeighbours, APairedPhoneIsAnswered) {
  const int neighbours = GetParam();
  restart_with_the_apps_deadlines();
  std::vector<std::string> sources;
  for (int i = 0; i < neighbours; ++i) sources.push_back(neighbour_address(i));
  hostile::StalledHandshakes stalled(port(), sources, 500ms, "fd00:1::1");
  const auto give_up = std::chrono::steady_clock::now() + UNDER_WAY_LIMIT;
  while (stalled.opened() < static_cast<std::size_t>(2 * neighbours) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(stalled.opened(), static_cast<std::size_t>(2 * neighbours)) << "the neighbours never got going";
  let_the_neighbours_settle();
  const std::size_t before = stalled.opened();
  const int answered = hellos_answered_from_fresh_addresses(HELLOS, WIFI_ROUND_TRIP);
  RecordProperty("hellos_answered", answered);
  std::printf("count: %d stalling neighbours: the paired phone's hellos answered: %d of %d (%zu neighbour "
              "connections meanwhile)\n",
              neighbours, answered, HELLOS, stalled.opened() - before);
  EXPECT_GE(answered, HELLOS - 1);
  EXPECT_GT(stalled.opened(), before) << "the neighbours went on meanwhile";
}

INSTANTIATE_TEST_SUITE_P(Neighbours, SlowPhoneBesideStalledNeighbours, ::testing::Values(16, 32, 64),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Addresses";
                         });


TEST(SyncServerSlowLink, RunsTheConcurrentHellosInANetworkNamespace) {
  run_cases_in_a_namespace("SlowLinkInside.*");
}

using SlowLinkInside = SyncServerOnLinkInside;

// With nothing else on the server, the paired phone is answered whatever
// its link delays its handshake by, up to near the handshake deadline
// (three seconds).
TEST_F(SlowLinkInside, APhoneAloneIsAnsweredWhateverItsLinkDelaysItsHandshakeBy) {
  restart_with_the_apps_limits();
  for (const auto delay : {WIFI_ROUND_TRIP, 500ms, 2500ms}) {
    EXPECT_EQ(hello_from(next_fresh_phone_address(), "fd00:1::1", delay), 200) << delay.count() << " ms";
  }
}

// A hundred signed hellos of the paired phone at once from one address, to
// a server that met nobody before: at least the listener's sixteen
// connections answer.
TEST_F(SlowLinkInside, AHundredHellosAtOnceGetTheListenersConnections) {
  restart_with_the_apps_limits();
  const std::string phone = next_fresh_phone_address();
  const int answered = concurrent_hellos(100, [&] { return hello_from(phone, "fd00:1::1"); });
  std::printf("count: 100 hellos at once, alone: %d answered\n", answered);
  EXPECT_GE(answered, 16);
}

// Where the pairing bodies come from.
enum class FloodFrom {
  // Addresses of the phones' own /64.
  PhonesSlash64,
  // IPv4 addresses of the phones' LAN, each counted on its own.
  Lan,
};

struct FloodCase {
  const char* name;
  FloodFrom from;
  int addresses;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class PairingFlood : public SyncServerOnLinkInside, public ::testing::WithParamInterface<FloodCase> {
 protected:
  const char* server() const { return GetParam().from == FloodFrom::Lan ? "192.0.2.1" : "fd00:1::1"; }
  // A phone's next address: fresh each time, on the flood's network.
  std::string phone_address() {
    return GetParam().from == FloodFrom::Lan ? lan_address(100 + (s_next_lan++ % 100)) : next_fresh_phone_address();
  }

  // A new phone's pairing start from `source` under the window's code,
  // its handshake a Wi-Fi round trip after its connect and its body
  // `body_delay` after its head: whether it was answered 200.
  bool pairing_started(const std::string& source, const PairingCode& code, std::chrono::milliseconds body_delay) {
    const TlsPhone newcomer;
    const PhoneSide side = phone_side_of(newcomer);
    PhoneConnection connection(port(), &newcomer, server(), TLS1_3_VERSION, source);
    std::this_thread::sleep_for(WIFI_ROUND_TRIP);
    if (!connection.handshake()) return false;
    send_apart(connection, raw_request("POST", "/pair/start", {}, start_body(side.start(code).request)), body_delay);
    const auto answer = connection.receive();
    return answer && answer->status == 200;
  }

  // A new phone that retries every two seconds from one address until its
  // pairing start is answered: the tries it took, or 0 when none of
  // `most` was.
  int tries_until_answered(const PairingCode& code, std::chrono::milliseconds body_delay, int most) {
    const std::string source = phone_address();
    for (int tries = 1; tries <= most; ++tries) {
      const auto next = std::chrono::steady_clock::now() + 2s;
      if (pairing_started(source, code, body_delay)) return tries;
      std::this_thread::sleep_until(next);
    }
    return 0;
  }

  int hello_from_a_fresh_address() { return hello_from(phone_address(), server(), WIFI_ROUND_TRIP); }

  static inline int s_next_lan = 0;
};

// Pairing bodies from many addresses while a pairing window is open: each
// address keeps two connections, each sending a pairing start's body a byte
// every 100 ms and closed after 1.5 s, and re-opens one as soon as it ends.
// The paired phone's hellos are answered, each from a fresh address with
// its handshake a round trip late; a new phone that retries every two
// seconds gets its pairing start answered, its body sent with its head or
// 1.5 s after it; and once the flood ends, a hundred hellos of the paired
// phone at once get at least the listener's sixteen answers.
TEST_P(PairingFlood, LeavesThePhonesTheirAnswers) {
  const FloodCase& c = GetParam();
  constexpr int MOST_TRIES = 4;
  m_server.reset();
  m_services.limits = SyncServerLimits{};
  // The log's count lines come every two seconds here, not every minute.
  m_services.limits.refusal_summary = 2s;
  ASSERT_TRUE(start().listening);
  ASSERT_TRUE(pairing_begin(m_pairing, profile(), vault(), server(), m_clock.now_unix()));
  const PairingCode code = m_pairing.lock().window->code;
  std::vector<std::string> sources;
  for (int i = 0; i < c.addresses; ++i) {
    const std::string address = c.from == FloodFrom::Lan ? lan_address(i) : flooding_address(i);
    sources.insert(sources.end(), 2, address);
  }
  auto flood = std::make_unique<hostile::TrickledBodies>(
      port(), sources,
      hostile::TrickleShape{.head = hostile::head_declaring("POST", "/pair/start", 2'000), .piece = 1,
                            .pace = 100ms, .hold = 1500ms},
      server());
  // Every address has sent a head, and the flood has run a while.
  const auto give_up = std::chrono::steady_clock::now() + UNDER_WAY_LIMIT;
  while (flood->heads_sent() < static_cast<std::size_t>(c.addresses) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(flood->heads_sent(), static_cast<std::size_t>(c.addresses)) << "the flood never got going";
  std::this_thread::sleep_for(2s);
  const std::size_t heads_before = flood->heads_sent();

  int hellos = 0;
  for (int i = 0; i < HELLOS; ++i) {
    if (i > 0) std::this_thread::sleep_for(150ms);
    if (hello_from_a_fresh_address() == 200) ++hellos;
  }
  const int with_head = tries_until_answered(code, 0ms, MOST_TRIES);
  const int late = tries_until_answered(code, 1500ms, MOST_TRIES);
  const std::size_t flood_heads = flood->heads_sent() - heads_before;
  // What Mobile Sync is told of the connections turned away meanwhile.
  const std::optional<PairingTurnedAway> turned_away = m_server->reconcile().turned_away;
  flood.reset();
  const std::string phone = phone_address();
  const int after = concurrent_hellos(100, [&] { return hello_from(phone, server()); });
  std::printf("count: %s: paired phone's hellos %d of %d; a new phone's start answered at try %d with its body, "
              "at try %d with its body 1.5 s late (0: not in %d); flood heads meanwhile %zu; after the flood 100 "
              "hellos at once: %d answered\n",
              c.name, hellos, HELLOS, with_head, late, MOST_TRIES, flood_heads, after);
  if (turned_away) {
    std::printf("count: %s: turned away while the window is open: %llu connections from %llu addresses in a "
                "period\n",
                c.name, static_cast<unsigned long long>(turned_away->connections),
                static_cast<unsigned long long>(turned_away->addresses));
  }
  RecordProperty("hellos_answered", hellos);
  RecordProperty("after_the_flood", after);
  if (c.from == FloodFrom::PhonesSlash64) {
    // A /64 that floods is turned away: the log says so once a period, and
    // Mobile Sync is told.
    ASSERT_TRUE(turned_away);
    EXPECT_GE(turned_away->connections, 1u);
    EXPECT_GE(turned_away->addresses, 1u);
    EXPECT_TRUE(logged(m_log, "sync: while the pairing window is open, connections are being turned away"));
    EXPECT_TRUE(logged(m_log, "connections were turned away in 2 s, from "));
    const auto changed = events();
    EXPECT_TRUE(std::ranges::any_of(changed, [](const auto& event) { return event.first == "sync:changed"; }));
  }
  EXPECT_GE(hellos, HELLOS - 1);
  EXPECT_GT(with_head, 0) << "a new phone whose body comes with its head";
  EXPECT_GT(late, 0) << "a new phone whose body comes 1.5 s after its head";
  EXPECT_GE(after, 16);
}

INSTANTIATE_TEST_SUITE_P(Slash64, PairingFlood,
                         ::testing::Values(FloodCase{"Slash64EightAddresses", FloodFrom::PhonesSlash64, 8},
                                           FloodCase{"Slash64TwentyFourAddresses", FloodFrom::PhonesSlash64, 24},
                                           FloodCase{"Slash64FortyEightAddresses", FloodFrom::PhonesSlash64, 48}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Lan, PairingFlood,
                         ::testing::Values(FloodCase{"LanEightAddresses", FloodFrom::Lan, 8},
                                           FloodCase{"LanTwentyFourAddresses", FloodFrom::Lan, 24},
                                           FloodCase{"LanFortyEightAddresses", FloodFrom::Lan, 48}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace slow_link
}  // namespace tavik::sync::test
