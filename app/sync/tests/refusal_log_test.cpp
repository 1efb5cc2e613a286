// The sync listener's refusal log: a run of refusals from one address is
// one line when it begins and one count line a period, whatever its
// length; runs from beyond the table's addresses are counted together.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "refusal_log.h"
#include "tavik/testing/captured_log.h"

namespace tavik::sync {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
using base::LogLevel;

PeerAddress peer(const std::string& text) { return PeerAddress::parse(text).value(); }

std::vector<testing::CapturedRecord> lines(const testing::CapturedLog& log) { return log.records(); }

TEST(RefusalLog, EachKindIsOneLineWhenItsRunBeginsAndOneCountLineAPeriod) {
  struct Case {
    RefusalKind kind;
    LogLevel level;
    const char* first;
    const char* count;
  };
  const std::vector<Case> cases = {
      {RefusalKind::AddressFull, LogLevel::Warn, "sync: 192.0.2.7 already holds 8 connections; this one is dropped",
       "sync: 192.0.2.7 already holds 8 connections; 41 more were dropped in 60 s"},
      {RefusalKind::PrefixFull, LogLevel::Warn, "sync: 2001:db8:1::/64 already holds 12 connections; this one is dropped",
       "sync: 2001:db8:1::/64 already holds 12 connections; 41 more were dropped in 60 s"},
      {RefusalKind::ListenerFull, LogLevel::Warn, "sync: 16 connections are already open; this one is dropped",
       "sync: 16 connections are already open; 41 more from 192.0.2.7 were dropped in 60 s"},
      {RefusalKind::WaitingFull, LogLevel::Warn, "sync: 128 connections are already waiting; this one is dropped",
       "sync: 128 connections are already waiting; 41 more from 192.0.2.7 were dropped in 60 s"},
      {RefusalKind::HandshakesFull, LogLevel::Warn,
       "sync: 8 connections are in their TLS handshake already, none of them for long; this one is dropped",
       "sync: 8 connections are in their TLS handshake already; 41 more from 192.0.2.7 were dropped in 60 s"},
      {RefusalKind::OverRate, LogLevel::Debug,
       "sync: 192.0.2.7 opens connections faster than its rate; this one is dropped",
       "sync: 192.0.2.7 opens connections faster than its rate; 41 more were dropped in 60 s"},
      {RefusalKind::OffLink, LogLevel::Debug, "sync: 192.0.2.7 is off this machine's link; the connection is closed",
       "sync: 192.0.2.7 is off this machine's link; 41 more of its connections were closed in 60 s"},
      {RefusalKind::MadeWay, LogLevel::Debug,
       "sync: a connection from 192.0.2.7 that had not yet proven itself makes way for a newcomer",
       "sync: 41 more connections from 192.0.2.7 made way for newcomers in 60 s"},
      {RefusalKind::HandshakeStalled, LogLevel::Debug, "sync: TLS handshake stalled; the connection is closed",
       "sync: TLS handshake stalled; 41 more connections from 192.0.2.7 were closed in 60 s"},
      {RefusalKind::HandshakeRefused, LogLevel::Debug, "sync: TLS handshake refused: wrong version number",
       "sync: TLS handshake refused; 41 more from 192.0.2.7 in 60 s"},
  };
  for (const Case& c : cases) {
    testing::CapturedLog log;
    RefusalLog refusals(16, 8, 12, seconds(60), 128, 8);
    const auto t = Clock::now();
    const PeerAddress from = peer(c.kind == RefusalKind::PrefixFull ? "2001:db8:1::7" : "192.0.2.7");
    for (int i = 0; i < 42; ++i) refusals.note(c.kind, from, t, "wrong version number");
    ASSERT_EQ(lines(log).size(), 1u) << c.first;
    EXPECT_EQ(lines(log)[0].message, c.first);
    EXPECT_EQ(lines(log)[0].level, c.level) << c.first;
    refusals.summarise(t + seconds(60));
    ASSERT_EQ(lines(log).size(), 2u) << c.first;
    EXPECT_EQ(lines(log)[1].message, c.count);
    EXPECT_EQ(lines(log)[1].level, c.level) << c.first;
  }
}

TEST(RefusalLog, ARunEndsAfterAQuietPeriodAndTheNextOneIsLoggedAgain) {
  testing::CapturedLog log;
  RefusalLog refusals(16, 8, 12, seconds(60));
  const auto t = Clock::now();
  const PeerAddress flood = peer("192.0.2.7");
  refusals.note(RefusalKind::AddressFull, flood, t);
  EXPECT_TRUE(refusals.any());
  // A single refusal has nothing to count; the quiet period ends its run.
  refusals.summarise(t + seconds(60));
  EXPECT_FALSE(refusals.any());
  EXPECT_EQ(lines(log).size(), 1u);
  // A long run: one count line a period, each with that period's count.
  const auto later = t + seconds(600);
  refusals.note(RefusalKind::AddressFull, flood, later);
  for (int period = 1; period <= 3; ++period) {
    for (int i = 0; i < 1000 * period; ++i) refusals.note(RefusalKind::AddressFull, flood, later);
    refusals.summarise(later + seconds(60 * period));
  }
  refusals.summarise(later + seconds(240));
  EXPECT_FALSE(refusals.any());
  std::vector<std::string> messages;
  for (const auto& record : lines(log)) messages.push_back(record.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "sync: 192.0.2.7 already holds 8 connections; this one is dropped",
                          "sync: 192.0.2.7 already holds 8 connections; this one is dropped",
                          "sync: 192.0.2.7 already holds 8 connections; 1000 more were dropped in 60 s",
                          "sync: 192.0.2.7 already holds 8 connections; 2000 more were dropped in 60 s",
                          "sync: 192.0.2.7 already holds 8 connections; 3000 more were dropped in 60 s",
                      }));
}

TEST(RefusalLog, AddressesBeyondTheTableAreCountedTogether) {
  testing::CapturedLog log;
  RefusalLog refusals(16, 8, 12, seconds(60));
  const auto t = Clock::now();
  const std::size_t addresses = RefusalLog::MAX_EPISODES + 100;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < addresses; ++i) {
      refusals.note(RefusalKind::AddressFull, peer("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)), t);
    }
  }
  EXPECT_EQ(lines(log).size(), RefusalLog::MAX_EPISODES);
  refusals.summarise(t + seconds(60));
  const auto records = lines(log);
  ASSERT_EQ(records.size(), 2 * RefusalLog::MAX_EPISODES + 1);
  EXPECT_EQ(records.back().message,
            "sync: 300 more connections from other addresses were turned away in 60 s (their address held its share)");
  EXPECT_EQ(records.back().level, LogLevel::Warn);
}

TEST(PeerAddress, IPv4PeersOfBothListenersAreOneKey) {
  sockaddr_storage v4{};
  auto& in = reinterpret_cast<sockaddr_in&>(v4);
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(0xC0000207);
  sockaddr_storage mapped{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(mapped);
  in6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.0.2.7", &in6.sin6_addr), 1);
  EXPECT_EQ(PeerAddress::of(v4), PeerAddress::of(mapped));
  EXPECT_EQ(PeerAddress::of(mapped), peer("192.0.2.7"));
  // Each is written as its socket gave it.
  EXPECT_EQ(PeerAddress::of(v4).text(), "192.0.2.7");
  EXPECT_EQ(PeerAddress::of(mapped).text(), "::ffff:192.0.2.7");
  EXPECT_TRUE(PeerAddress::of(v4).is_ipv4());
  EXPECT_TRUE(PeerAddress::of(mapped).is_ipv4());
  EXPECT_EQ(peer("fe80::1").text(), "fe80::1");
  EXPECT_FALSE(peer("fe80::1").is_ipv4());
  EXPECT_FALSE(PeerAddress::parse("desk.local"));
}

// The rules that hold one host as one count an IPv6 peer by its /64, an
// IPv4 peer (from either listener) and loopback by the address itself.
TEST(PeerKey, IPv6PeersAreTheirSlash64AndIPv4PeersThemselves) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
    const char* text;
  };
  const Case cases[] = {
      {"2001:db8:1::1", "2001:db8:1::ffff:2", true, "2001:db8:1::/64"},
      {"2001:db8:1:0:8a2e:370:7334:1", "2001:db8:1::", true, "2001:db8:1::/64"},
      {"2001:db8:1::1", "2001:db8:1:1::1", false, "2001:db8:1::/64"},
      {"fe80::1", "fe80::aa:bb", true, "fe80::/64"},
      {"192.0.2.7", "192.0.2.8", false, "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7", true, "::ffff:192.0.2.7"},
      {"::1", "::2", false, "::1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeerKey::of(peer(c.a)) == PeerKey::of(peer(c.b)), c.same) << c.a << " " << c.b;
    EXPECT_EQ(PeerKey::of(peer(c.a)).text(), c.text) << c.a;
  }
}

// One /64 is one episode, however many of its addresses are refused: the
// table is left for other peers. A full address's share is named as an
// address of its /64's.
TEST(RefusalLog, AddressesOfOneSlash64AreOneEpisode) {
  testing::CapturedLog log;
  RefusalLog refusals(16, 8, 12, seconds(60));
  const auto t = Clock::now();
  for (int i = 1; i <= 100; ++i) {
    refusals.note(RefusalKind::AddressFull, peer(fmt::format("2001:db8:1::{:x}", i)), t);
  }
  refusals.note(RefusalKind::AddressFull, peer("2001:db8:2::1"), t);
  refusals.summarise(t + seconds(60));
  std::vector<std::string> messages;
  for (const auto& record : lines(log)) messages.push_back(record.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "sync: an address of 2001:db8:1::/64 already holds 8 connections; this one is dropped",
                          "sync: an address of 2001:db8:2::/64 already holds 8 connections; this one is dropped",
                          "sync: an address of 2001:db8:1::/64 already holds 8 connections; 99 more were dropped in 60 s",
                      }));
}

// While a pairing window is open, the connections turned away are said
// apart: one line when the first is, then once a period their count, the
// addresses they came from, and those by name (IPv6 ones by their /64, a
// few, the rest by number); a
// period without any ends the run. Mobile Sync is told when a run begins
// and ends, and what it shows is the last period's. Off-link peers and
// failed handshakes are no turn-aways; nothing is said while no window is
// open.
TEST(RefusalLog, ConnectionsTurnedAwayWhileAWindowIsOpenAreCountedAndNamedOnceAPeriod) {
  testing::CapturedLog log;
  RefusalLog refusals(16, 8, 12, seconds(60));
  bool window_open = false;
  int changes = 0;
  refusals.watch_pairing([&] { return window_open; }, [&] { ++changes; });
  auto t = Clock::now();
  refusals.note(RefusalKind::ListenerFull, peer("192.0.2.7"), t);
  EXPECT_FALSE(refusals.turned_away_while_pairing()) << "no window open";
  window_open = true;
  t += seconds(2);
  refusals.note(RefusalKind::OffLink, peer("2001:db8:9::1"), t);
  refusals.note(RefusalKind::HandshakeRefused, peer("192.0.2.9"), t);
  EXPECT_EQ(changes, 0);
  for (int i = 0; i < 12; ++i) {
    refusals.note(i % 2 == 0 ? RefusalKind::MadeWay : RefusalKind::AddressFull, peer(fmt::format("192.0.2.{}", 10 + i)), t);
  }
  for (int i = 0; i < 30; ++i) refusals.note(RefusalKind::OverRate, peer(fmt::format("2001:db8:1::{:x}", i)), t);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(refusals.turned_away_while_pairing(), (PairingTurnedAway{.connections = 42, .addresses = 42}));
  refusals.summarise(t + seconds(60));
  refusals.summarise(t + seconds(120));
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(refusals.turned_away_while_pairing());
  std::vector<std::string> pairing;
  for (const auto& record : lines(log)) {
    if (record.message.find("pairing window") != std::string::npos) pairing.push_back(record.message);
  }
  EXPECT_EQ(pairing, (std::vector<std::string>{
                         "sync: while the pairing window is open, connections are being turned away, the first from "
                         "192.0.2.10; a device being paired may need to try again",
                         "sync: while the pairing window is open, 42 connections were turned away in 60 s, from 42 "
                         "addresses: 192.0.2.10, 192.0.2.11, 192.0.2.12, 192.0.2.13, 192.0.2.14, 192.0.2.15, "
                         "192.0.2.16, 192.0.2.17 and 5 more",
                     }));
}

}  // namespace
}  // namespace tavik::sync
