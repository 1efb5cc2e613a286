// The sync server's pure parts: the events' payloads, which peers are on
// this machine's link, each address's share of the connections, the body
// budget, when a connection carries another request, and the log's
// excerpts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "address_slots.h"
#include "body_budget.h"
#include "peer_admission.h"
#include "sync_request.h"
#include "tavik/sync/server/sync_events.h"
#include "tavik/testing/captured_log.h"

namespace tavik::sync {
namespace {

bool logged(const testing::CapturedLog& log, std::string_view text) {
  for (const auto& record : log.records()) {
    if (record.message.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(SyncEvents, PayloadsCarryEveryMemberInOrderWithNullForNone) {
  EXPECT_EQ(sync_gated_payload({.device_id = "d1", .platform = "ios", .out_of_date = GateSide::Desktop}),
            R"({"device_id":"d1","platform":"ios","out_of_date":"desktop"})");
  EXPECT_EQ(sync_import_payload({.device_id = "d1",
                                 .device_name = "Pixel",
                                 .session = "tavik-7",
                                 .library_session = "lib-1",
                                 .stage = ImportStage::Done,
                                 .received = {},
                                 .total = {},
                                 .title = {}}),
            R"({"device_id":"d1","device_name":"Pixel","session":"tavik-7","library_session":"lib-1","stage":"done","received":null,"total":null,"title":null})");
  // A half-known progress is written as none.
  EXPECT_NE(sync_import_payload({.device_id = "d", .device_name = "n", .session = "s", .library_session = {},
                                 .stage = ImportStage::Receiving, .received = 2, .total = {}, .title = {}})
                .find(R"("received":null,"total":null)"),
            std::string::npos);
  EXPECT_EQ(sync_withdrawn_payload({.device_id = "d1", .session = "tavik-7"}),
            R"({"device_id":"d1","session":"tavik-7"})");
  EXPECT_EQ(sync_refused_payload({.device_id = "d1",
                                  .session = "tavik-42",
                                  .reason = RefusalReason::Undecodable,
                                  .title = {},
                                  .recorded_at_unix_seconds = recorded_at_of("tavik-42")}),
            R"({"device_id":"d1","session":"tavik-42","reason":"undecodable","title":null,"recorded_at_unix_seconds":42})");
}

TEST(SyncEvents, RecordedAtIsTheNumberOfAPhoneSessionId) {
  EXPECT_EQ(recorded_at_of("tavik-42"), 42u);
  EXPECT_EQ(recorded_at_of("tavik-899999999999"), 899'999'999'999u);
  EXPECT_EQ(recorded_at_of("tavik-900000000000"), std::nullopt);
  EXPECT_EQ(recorded_at_of("tavik-1234567890123"), std::nullopt);
  EXPECT_EQ(recorded_at_of("tavik-"), std::nullopt);
  EXPECT_EQ(recorded_at_of("tavik-4x"), std::nullopt);
  EXPECT_EQ(recorded_at_of("phone-42"), std::nullopt);
}

TEST(SyncEvents, AFailedSendIsAWarningAndNothingMore) {
  testing::CapturedLog log;
  std::vector<std::pair<std::string, std::string>> sent;
  const SyncEmit working = [&](std::string_view event, std::string payload) -> std::expected<void, std::string> {
    sent.emplace_back(event, std::move(payload));
    return {};
  };
  emit_sync_changed(working);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_pair(std::string("sync:changed"), std::string("null")));

  const SyncEmit broken = [](std::string_view, std::string) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no window"));
  };
  emit_sync_changed(broken);
  emit_sync_gated(broken, "d", "ios", GateSide::Phone);
  emit_sync_import(broken, {});
  emit_sync_withdrawn(broken, "d", "tavik-1");
  emit_sync_refused(broken, {});
  for (const char* line : {"sync: status change not emitted: no window", "sync: version gate event not emitted: no window",
                           "sync: import progress not emitted: no window", "sync: withdrawn event not emitted: no window",
                           "sync: refused event not emitted: no window"}) {
    EXPECT_TRUE(logged(log, line)) << line;
  }
}

std::array<std::uint8_t, 16> parts_v6(std::initializer_list<std::uint8_t> bytes) {
  std::array<std::uint8_t, 16> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}
std::array<std::uint8_t, 16> mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return parts_v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d});
}

// IPv6 peers pass on this machine's links only; every IPv4 peer passes,
// whatever its network (a VPN, a routed guest network).
TEST(PeerAdmission, IPv6PeersOnThisMachinesLinksAndEveryIPv4PeerPass) {
  // On-link: 2001:db8:1::/64; a /40 is too wide to count.
  std::vector<LinkPrefix> prefixes = {{.network = parts_v6({0x20, 0x01, 0x0d, 0xb8, 0, 1}), .prefix_len = 64},
                                      {.network = parts_v6({0x20, 0x01, 0x0d, 0xb8, 0x10}), .prefix_len = 40}};
  struct Case {
    const char* what;
    std::array<std::uint8_t, 16> address;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"::1", parts_v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), true},
      {"fe80::1", parts_v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), true},
      {"inside the on-link /64", parts_v6({0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}), true},
      {"another /64 of the same /48", parts_v6({0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}), false},
      {"inside a prefix shorter than /48", parts_v6({0x20, 0x01, 0x0d, 0xb8, 0x10, 5}), false},
      {"IPv4-mapped loopback", mapped(127, 0, 0, 1), true},
      {"IPv4-mapped link-local", mapped(169, 254, 3, 4), true},
      {"IPv4-mapped, a network of this machine", mapped(192, 0, 2, 77), true},
      {"IPv4-mapped, any other network", mapped(198, 51, 100, 7), true},
  };
  for (const Case& c : cases) EXPECT_EQ(ipv6_peer_on_link(c.address, prefixes), c.passes) << c.what;
  for (const char* ipv4 : {"198.51.100.7", "10.8.0.6", "100.64.1.2", "203.0.113.9"}) {
    EXPECT_TRUE(peer_on_local_link(PeerAddress::parse(ipv4).value())) << ipv4;
  }
}

// The rules of the running app: eight a peer, twelve a /64, a burst of
// sixteen attempts and eight a second after it, enforced from eight open.
PeerAddress peer(const std::string& text) { return PeerAddress::parse(text).value(); }

AddressSlots app_slots() {
  return AddressSlots({.per_address = 8, .per_prefix = 12, .crowded_at = 8, .burst = 16, .per_second = 8});
}

// Opens and closes connections from `address` one after another while
// `open` are open, `every` apart from `from` on; how many were taken before
// the first refusal (`most` when none came).
int taken_in_a_row(AddressSlots& slots, const std::string& address, std::size_t open,
                   AddressSlots::Clock::time_point from, std::chrono::milliseconds every = {}, int most = 100) {
  for (int taken = 0; taken < most; ++taken) {
    if (slots.take(peer(address), open, from + taken * every) != SlotVerdict::Taken) return taken;
    slots.give_back(peer(address));
  }
  return most;
}

TEST(AddressSlots, AnAddressHoldsEightAtOnce) {
  AddressSlots slots = app_slots();
  const auto now = AddressSlots::Clock::now();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(slots.take(peer("192.0.2.7"), i, now), SlotVerdict::Taken) << i;
  EXPECT_EQ(slots.take(peer("192.0.2.7"), 8, now), SlotVerdict::AddressFull);
  EXPECT_EQ(slots.held(peer("192.0.2.7")), 8u);
  EXPECT_EQ(slots.take(peer("192.0.2.8"), 8, now), SlotVerdict::Taken);
  slots.give_back(peer("192.0.2.7"));
  EXPECT_EQ(slots.take(peer("192.0.2.7"), 8, now), SlotVerdict::Taken);
}

// Every full address has its share and its rate, IPv6 ones too; the
// addresses of one /64 hold twelve between them, link-local ones likewise;
// whether a phone used an address lately is that address's alone.
TEST(AddressSlots, EachFullAddressHoldsItsShareAndASlash64ItsTotal) {
  AddressSlots slots = app_slots();
  const auto now = AddressSlots::Clock::now();
  for (const char* device : {"2001:db8:1::16", "fe80::16"}) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(slots.take(peer(device), 0, now), SlotVerdict::Taken) << device << i;
    EXPECT_EQ(slots.take(peer(device), 0, now), SlotVerdict::AddressFull) << device;
  }
  struct Case {
    const char* address;
    SlotVerdict verdict;
  };
  const Case cases[] = {
      {"2001:db8:1::29", SlotVerdict::Taken},  {"2001:db8:1::30", SlotVerdict::Taken},
      {"2001:db8:1::31", SlotVerdict::Taken},  {"2001:db8:1::32", SlotVerdict::Taken},
      {"2001:db8:1::33", SlotVerdict::PrefixFull}, {"2001:db8:1:1::1", SlotVerdict::Taken},
      {"fe80::29", SlotVerdict::Taken},        {"fe80::30", SlotVerdict::Taken},
      {"fe80::31", SlotVerdict::Taken},        {"fe80::32", SlotVerdict::Taken},
      {"fe80::33", SlotVerdict::PrefixFull},   {"192.0.2.7", SlotVerdict::Taken},
  };
  for (const Case& c : cases) EXPECT_EQ(slots.take(peer(c.address), 0, now), c.verdict) << c.address;
  EXPECT_EQ(slots.held(peer("2001:db8:1::33")), 0u);
  EXPECT_EQ(slots.prefix_held(peer("2001:db8:1::1")), 12u);
  // One of the /64 made way: the newcomer holds its place.
  slots.give_back(peer("2001:db8:1::16"));
  slots.hold(peer("2001:db8:1::33"));
  EXPECT_EQ(slots.held(peer("2001:db8:1::33")), 1u);
  EXPECT_EQ(slots.held(peer("2001:db8:1::16")), 7u);
  EXPECT_EQ(slots.prefix_held(peer("2001:db8:1::1")), 12u);
  slots.mark_proven(peer("2001:db8:1::29"), now);
  EXPECT_TRUE(slots.proven_lately(peer("2001:db8:1::29"), now));
  EXPECT_FALSE(slots.proven_lately(peer("2001:db8:1::16"), now));
}

// While the listener is crowded, an address that tries faster than its
// rate is refused, and its refused attempts keep it so while it goes on;
// the others are not held back by it, and while the listener is not
// crowded nobody's pace counts. A paired phone's address keeps its own
// pace.
TEST(AddressSlots, AnAddressOverItsRateIsRefusedWhileTheListenerIsCrowded) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  AddressSlots slots = app_slots();
  const auto start = AddressSlots::Clock::now();
  struct Case {
    const char* what;
    std::string address;
    std::size_t open;
    milliseconds after;
    milliseconds every;
    int taken;
  };
  const std::vector<Case> cases = {
      {"a burst of sixteen from rest, crowded", "192.0.2.1", 8, milliseconds(0), milliseconds(0), 16},
      {"then at once, full", "192.0.2.1", 15, milliseconds(0), milliseconds(0), 0},
      {"another address, crowded", "192.0.2.2", 8, milliseconds(0), milliseconds(0), 16},
      {"over its rate, not crowded", "192.0.2.1", 7, milliseconds(0), milliseconds(0), 100},
      {"a second later, still over", "192.0.2.1", 8, seconds(1), milliseconds(0), 0},
      {"ten seconds after the storm, a burst again", "192.0.2.1", 8, seconds(11), milliseconds(0), 16},
      {"eight a second, crowded, on and on", "192.0.2.3", 8, milliseconds(0), milliseconds(125), 100},
      {"ten a second, crowded", "192.0.2.4", 8, milliseconds(0), milliseconds(100), 35},
      {"a paired phone's address, crowded, at once", "192.0.2.5", 8, milliseconds(0), milliseconds(0), 100},
  };
  // A paired phone authenticated from 192.0.2.5 lately.
  ASSERT_EQ(slots.take(peer("192.0.2.5"), 0, start), SlotVerdict::Taken);
  slots.give_back(peer("192.0.2.5"));
  slots.mark_proven(peer("192.0.2.5"), start);
  for (const Case& c : cases) {
    EXPECT_EQ(taken_in_a_row(slots, c.address, c.open, start + c.after, c.every), c.taken) << c.what;
  }
}

// A /64 that tries faster than its own rate, from however many addresses:
// an address of it whose connection misbehaved lately is refused, crowded
// or not, until it is no longer suspect; the others, and one a paired
// phone used lately, are let in; other /64s and IPv4 addresses are not
// held back by it. Only an address that is neither suspect nor over its
// own rate (or a phone's) is in good standing.
TEST(AddressSlots, ASlash64OverItsRateTurnsAwayItsSuspectAddresses) {
  AddressSlots slots = app_slots();
  const auto start = AddressSlots::Clock::now();
  // Forty addresses of the /64 try at once: beyond its burst of 32.
  for (int i = 0; i < 40; ++i) {
    const PeerAddress address = peer(fmt::format("2001:db8:1::1:{:x}", i));
    ASSERT_EQ(slots.take(address, 0, start), SlotVerdict::Taken) << i;
    slots.give_back(address);
  }
  slots.misbehaved(peer("2001:db8:1::1:0"), start);
  slots.misbehaved(peer("2001:db8:1::29"), start);
  slots.mark_proven(peer("2001:db8:1::29"), start);
  // One address tries twenty times at once (each closed at once).
  EXPECT_EQ(taken_in_a_row(slots, "2001:db8:1::3:0", 0, start, {}, 20), 20);
  struct Case {
    const char* what;
    const char* address;
    std::chrono::milliseconds after;
    SlotVerdict verdict;
  };
  const Case cases[] = {
      {"one whose connection misbehaved", "2001:db8:1::1:0", std::chrono::milliseconds(10), SlotVerdict::OverRate},
      {"one over its own rate, not crowded", "2001:db8:1::3:0", std::chrono::milliseconds(10), SlotVerdict::Taken},
      {"one that tried once before", "2001:db8:1::1:1", std::chrono::milliseconds(10), SlotVerdict::Taken},
      {"a new address", "2001:db8:1::2:0", std::chrono::milliseconds(10), SlotVerdict::Taken},
      {"a phone's address, though it misbehaved", "2001:db8:1::29", std::chrono::milliseconds(10),
       SlotVerdict::Taken},
      {"two seconds after it misbehaved", "2001:db8:1::1:0", std::chrono::milliseconds(2000), SlotVerdict::Taken},
      {"another /64", "2001:db8:2::1", std::chrono::milliseconds(10), SlotVerdict::Taken},
      {"an IPv4 address", "192.0.2.7", std::chrono::milliseconds(10), SlotVerdict::Taken},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slots.take(peer(c.address), 0, start + c.after), c.verdict) << c.what;
    slots.give_back(peer(c.address));
  }
  const auto soon = start + std::chrono::milliseconds(10);
  EXPECT_FALSE(slots.in_good_standing(peer("2001:db8:1::3:0"), soon)) << "over its own rate";
  EXPECT_FALSE(slots.in_good_standing(peer("2001:db8:1::1:0"), soon)) << "suspect";
  EXPECT_TRUE(slots.in_good_standing(peer("2001:db8:1::29"), soon)) << "a phone's";
  EXPECT_TRUE(slots.in_good_standing(peer("2001:db8:1::4:0"), soon)) << "new";
  EXPECT_TRUE(slots.in_good_standing(peer("2001:db8:1::3:0"), start + std::chrono::seconds(10)))
      << "ten seconds later, back to its rate";
}

TEST(AddressSlots, IdleAddressesAreForgotten) {
  AddressSlots slots = app_slots();
  const auto start = AddressSlots::Clock::now();
  for (int i = 0; i < 2000; ++i) {
    const std::string address = fmt::format("10.0.{}.{}", i / 256, i % 256);
    ASSERT_EQ(slots.take(peer(address), 0, start), SlotVerdict::Taken);
    if (i != 0) slots.give_back(peer(address));
  }
  EXPECT_EQ(slots.addresses(), 2000u);
  // One attempt is forgotten within two seconds; the one address that still
  // holds a connection is kept.
  EXPECT_EQ(slots.take(peer("10.1.0.1"), 0, start + std::chrono::seconds(3)), SlotVerdict::Taken);
  EXPECT_EQ(slots.addresses(), 2u);
  EXPECT_EQ(slots.held(peer("10.0.0.0")), 1u);
}

// A host of one /64 that tries each of 100,000 addresses twice, ten
// thousand attempts a second (each refused or closed at once): the table
// keeps about the addresses of the last seconds, not every one it met.
TEST(AddressSlots, AFloodOfDistinctAddressesKeepsTheTableToTheLastSeconds) {
  AddressSlots slots = app_slots();
  const auto start = AddressSlots::Clock::now();
  constexpr int ADDRESSES = 100'000;
  constexpr auto EVERY = std::chrono::microseconds(100);
  std::size_t peak = 0;
  for (int i = 0; i < 2 * ADDRESSES; ++i) {
    const int n = i / 2;
    const PeerAddress address = peer(fmt::format("2001:db8:1::{:x}:{:x}", n >> 16, n & 0xffff));
    if (slots.take(address, 8, start + i * EVERY) == SlotVerdict::Taken) slots.give_back(address);
    peak = std::max(peak, slots.addresses());
  }
  RecordProperty("peak_addresses", static_cast<int>(peak));
  std::printf("address table peak under a flood of %d addresses: %zu\n", ADDRESSES, peak);
  // Two attempts are forgotten within three seconds: 15,000 addresses, and
  // a sweep once the table doubles.
  EXPECT_LE(peak, 2u * 15'000u + 64u);
  EXPECT_EQ(slots.prefix_held(peer("2001:db8:1::1")), 0u);
}

TEST(BodyBudget, ReservationsShareOneCapacityAndReturnWhenDone) {
  const std::uint64_t before = reserved_body_budget();
  ASSERT_TRUE(try_reserve_body_budget(600, before + 1000));
  {
    BodyReservation held(600);
    EXPECT_FALSE(try_reserve_body_budget(600, before + 1000));
    EXPECT_TRUE(try_reserve_body_budget(400, before + 1000));
    release_body_budget(400);
  }
  EXPECT_EQ(reserved_body_budget(), before);
  EXPECT_FALSE(try_reserve_body_budget(UINT64_MAX, UINT64_MAX - 1));
}

// Whether a connection carries another request after an answer. An answer
// made at admission never keeps it, whatever it is: the request's body, if
// any, is still unread.
TEST(SyncRequestParts, OnlyAnAnswerAfterTheBodyOfAPairedPhoneOrAPairingStepKeepsTheConnection) {
  const SyncAnswer signed_ok{.status = 200, .body = "{}", .signature = "c2ln"};
  const SyncAnswer signed_refusal{.status = 404, .body = {}, .signature = "c2ln"};
  const SyncAnswer plain_ok{.status = 200, .body = "{}", .signature = std::nullopt};
  const SyncAnswer plain_refusal{.status = 401, .body = {}, .signature = std::nullopt};
  const auto admitted = [](SyncRoute route, std::optional<SyncAnswer> early = std::nullopt) {
    RequestAdmission admission;
    admission.route = route;
    admission.answer = std::move(early);
    return admission;
  };
  struct Case {
    const char* what;
    RequestAdmission admission;
    SyncAnswer answer;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {"a signed answer", admitted(SyncRoute::Signed), signed_ok, true},
      {"a signed refusal of a route", admitted(SyncRoute::Signed), signed_refusal, true},
      {"a refused signature or nonce", admitted(SyncRoute::Signed), plain_refusal, false},
      {"a pairing step that went through", admitted(SyncRoute::PairStart), plain_ok, true},
      {"a refused pairing step", admitted(SyncRoute::Pair), plain_refusal, false},
      {"an unsigned request refused at admission", admitted(SyncRoute::Signed, plain_refusal), plain_refusal, false},
      {"a closed window at admission", admitted(SyncRoute::PairStart, plain_refusal), plain_refusal, false},
      {"a signed answer made at admission", admitted(SyncRoute::Signed, signed_ok), signed_ok, false},
      {"a pairing 200 made at admission", admitted(SyncRoute::Pair, plain_ok), plain_ok, false},
  };
  for (const Case& c : cases) EXPECT_EQ(keeps_connection(c.admission, c.answer), c.keeps) << c.what;
}

TEST(SyncRequestParts, PathsHeadersAndExcerpts) {
  EXPECT_EQ(request_path_of("/hello?x=1"), "/hello");
  EXPECT_EQ(request_path_of("?x"), "/");
  EXPECT_EQ(request_path_of("/%68ello"), "/%68ello");
  EXPECT_TRUE(is_header_text("abc DEF\t~"));
  EXPECT_FALSE(is_header_text("abc\x7f"));
  EXPECT_FALSE(is_header_text("caf\xc3\xa9"));
  EXPECT_EQ(log_excerpt(std::string(40, 'a')), "\"" + std::string(32, 'a') + "\"");
  EXPECT_EQ(log_excerpt("a\"b\n"), R"("a\"b\n")");
  EXPECT_EQ(log_excerpt(std::string(31, 'x') + "\xc3\xa9yz"), "\"" + std::string(31, 'x') + "\xc3\xa9\"");
}

}  // namespace
}  // namespace tavik::sync
