/*
 * Runs the calendar refresh against a local peer that serves scripted feeds, then checks the
 * summary it returns and the events it leaves in the sealed cache. A test sets the peer's replies,
 * adds subscriptions that point at them, calls refresh and reads the cache back. The clock is
 * fixed, so the feeds' dates always fall on the same side of the refresh window. Several tests
 * refresh more than once, because what matters is which events survive a later failure.
 */
#include "tavik/integrations/calendar/calendar_refresh.h"

#include <gtest/gtest.h>

#include "calendar_fixture.h"
#include "provider_peer.h"
#include "tavik/integrations/calendar/calendar_cache.h"

namespace tavik::integrations {
namespace {

using testing::PeerReply;
using testing::PeerTransport;
using testing::ProviderPeer;

constexpr std::int64_t REFRESH_NOW = 1719792000;  // 2024-07-01 00:00 UTC

// The events text goes in as it is and may be empty, which gives a valid calendar without events.
std::string refresh_feed(std::string_view events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

// dtstart follows the property name directly, so it must bring its own separator:
// ":20240702T090000Z", or ";TZID=Asia/Kolkata:20240702T090000" with a zone. extra must end with
// its own line break. The word "Private" in each title is what the log check searches for.
std::string vevent(std::string_view uid, std::string_view dtstart, std::string_view extra = "") {
  return "BEGIN:VEVENT\r\nUID:" + std::string(uid) + "\r\nSUMMARY:Private " + std::string(uid) + "\r\nDTSTART" +
         std::string(dtstart) + "\r\n" + std::string(extra) + "END:VEVENT\r\n";
}

class CalendarRefreshTest : public test::CalendarFixture {
 protected:
  CalendarResult<CalendarRefreshSummary> refresh(std::string local_zone = "UTC") {
    // Reads m_ca and m_limit at each call, so a test can change them between two refreshes.
    return fetch_calendar_feeds(
        place(),
        {.clock = [] { return REFRESH_NOW; }, .ca_file = m_ca, .local_zone = local_zone, .fetch_time_limit = m_limit});
  }
  std::vector<std::string> cached_uids() {
    std::vector<std::string> out;
    const auto cache = read_calendar_cache(profile(), m_vault);
    // An unreadable cache also gives an empty list, so tests that expect events would notice it.
    if (cache) {
      for (const auto& event : cache->events) out.push_back(event.uid);
    }
    return out;
  }
  std::optional<std::filesystem::path> m_ca;
  std::chrono::milliseconds m_limit{std::chrono::seconds(30)};
};

TEST_F(CalendarRefreshTest, FetchesEnabledFeedsAndReportsEachFailure) {
  ProviderPeer peer;
  // Four events, of which two stay. w1 repeats on 2 and 3 July, "old" lies two months before the
  // clock, and "gone" is dismissed below.
  peer.answer(
      "/work.ics",
      PeerReply::text(200, refresh_feed(vevent("w2", ":20240703T090000Z") +
                                        vevent("w1", ":20240702T090000Z", "RRULE:FREQ=DAILY;COUNT=2\r\n") +
                                        vevent("old", ":20240501T090000Z") + vevent("gone", ":20240704T090000Z"))));
  // Text before the calendar does not spoil a feed: h1 is expected in the cache and Home is not
  // among the errors.
  peer.answer("/home.ics", PeerReply::text(200, "<html>\n" + refresh_feed(vevent("h1", ":20240702T090000Z"))));
  peer.answer("/login", PeerReply::text(200, "<html><body>Sign in</body></html>"));
  peer.answer("/blank", PeerReply::text(200, " \r\n\t"));
  // An event without a UID is not counted, so this feed parses but ends up with no events.
  peer.answer("/none.ics", PeerReply::text(200, refresh_feed("BEGIN:VEVENT\r\nSUMMARY:no uid\r\nEND:VEVENT\r\n")));
  peer.answer("/loop", PeerReply::redirect(302, "/loop"));
  // A 304 is no feed: the refresh sends no validators, so it is an error.
  peer.answer("/stale.ics", PeerReply::text(304, ""));
  const auto work = add("Work", peer.origin() + "/work.ics");
  add("Home", peer.origin() + "/home.ics");
  add("Login", peer.origin() + "/login");
  add("Blank", peer.origin() + "/blank");
  // No reply is set for this path, and the peer's 404 is what the summary should show.
  add("Missing", peer.origin() + "/missing");
  add("Stale", peer.origin() + "/stale.ics");
  add("None", peer.origin() + "/none.ics");
  add("Loop", peer.origin() + "/loop");
  const auto off = add("Off", peer.origin() + "/off.ics");
  // Nine subscriptions were added and one is now off, which leaves the 8 scanned below. Two of
  // those succeed and six fail.
  ASSERT_TRUE(update_calendar_subscription(place(), {.id = off.id, .enabled = false}));
  ASSERT_TRUE(dismiss_calendar_event(place(), work.id, "gone"));

  const auto summary = refresh();
  ASSERT_TRUE(summary) << foundation::display_app_error(summary.error());
  EXPECT_EQ(summary->subscriptions_scanned, 8u);
  // Two occurrences of w1, one of w2 and one of h1.
  EXPECT_EQ(summary->events_loaded, 4u);
  ASSERT_EQ(summary->errors.size(), 6u);
  EXPECT_EQ(summary->errors[0],
            "Login: response wasn't an ICS feed (33 bytes, no VCALENDAR) — check the URL is a *published* ICS link, not "
            "an auth-gated one");
  EXPECT_EQ(summary->errors[1],
            "Blank: empty response — the publish URL may be disabled by your calendar provider / org policy, or the "
            "link is wrong");
  EXPECT_EQ(summary->errors[2], "Missing: HTTP 404");
  EXPECT_EQ(summary->errors[3], "Stale: HTTP 304");
  EXPECT_EQ(summary->errors[4], "None: feed parsed but contained no events");
  // Only the prefix is compared, which leaves the wording of the redirect error free.
  EXPECT_TRUE(summary->errors[5].starts_with("Loop: ")) << summary->errors[5];
  // Sorted by start, ties in subscription then feed order; the old and the
  // dismissed event are not kept.
  EXPECT_EQ(cached_uids(), (std::vector<std::string>{"w1", "h1", "w2", "w1"}));
  for (const auto& request : peer.requests()) EXPECT_NE(request.target, "/off.ics");
  // No title reached the log.
  for (const auto& record : m_log.records()) EXPECT_EQ(record.message.find("Private"), std::string::npos);
}

TEST_F(CalendarRefreshTest, AFailedFeedKeepsItsEventsAndAllFailingEmptiesNothing) {
  ProviderPeer peer;
  // Queued replies are used up in order before the standing answer applies. A therefore serves a1
  // and then 500 each time; B serves b1, then b2, then 503.
  peer.queue("/a.ics", PeerReply::text(200, refresh_feed(vevent("a1", ":20240702T090000Z"))));
  peer.queue("/b.ics", PeerReply::text(200, refresh_feed(vevent("b1", ":20240703T090000Z"))));
  peer.answer("/a.ics", PeerReply::text(500, "down"));
  peer.queue("/b.ics", PeerReply::text(200, refresh_feed(vevent("b2", ":20240704T090000Z"))));
  peer.answer("/b.ics", PeerReply::text(503, "down"));
  add("A", peer.origin() + "/a.ics");
  add("B", peer.origin() + "/b.ics");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(cached_uids(), (std::vector<std::string>{"a1", "b1"}));
  auto second = refresh();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->errors, std::vector<std::string>{"A: HTTP 500"});
  // A failed and keeps a1, while B's good fetch replaced b1 with b2 rather than adding to it.
  EXPECT_EQ(cached_uids(), (std::vector<std::string>{"a1", "b2"}));
  auto third = refresh();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->errors, (std::vector<std::string>{"A: HTTP 500", "B: HTTP 503"}));
  // With every feed failing, the cache is the same as after the second refresh.
  EXPECT_EQ(cached_uids(), (std::vector<std::string>{"a1", "b2"}));
}

// A feed that does not arrive within the time limit fails alone: a late head
// with the client's time-out text, a body that trickles past the limit as an
// unreadable (empty) one; both keep the events of their last good fetch.
TEST_F(CalendarRefreshTest, SlowFeedsTimeOutAndKeepTheirEvents) {
  ProviderPeer peer;
  peer.queue("/late.ics", PeerReply::text(200, refresh_feed(vevent("l1", ":20240702T090000Z"))));
  peer.queue("/trickle.ics", PeerReply::text(200, refresh_feed(vevent("t1", ":20240703T090000Z"))));
  PeerReply late = PeerReply::text(200, refresh_feed(vevent("l2", ":20240704T090000Z")));
  // Well over the 600 ms limit set below, so not even the head of this reply arrives in time.
  late.delay = std::chrono::milliseconds(1500);
  peer.answer("/late.ics", late);
  PeerReply trickle = PeerReply::text(200, refresh_feed(vevent("t2", ":20240704T090000Z")));
  // The body is 125 bytes, so it goes out in 8 pieces, and the 7 pauses between them already take
  // 700 ms.
  trickle.piece_bytes = 16;
  trickle.piece_pause = std::chrono::milliseconds(100);
  peer.answer("/trickle.ics", trickle);
  peer.answer("/quick.ics", PeerReply::text(200, refresh_feed(vevent("q1", ":20240705T090000Z"))));
  add("Late", peer.origin() + "/late.ics");
  add("Trickle", peer.origin() + "/trickle.ics");
  add("Quick", peer.origin() + "/quick.ics");
  // The first refresh runs under the 30 s limit and takes the queued, undelayed replies, so there
  // are good events to keep.
  ASSERT_TRUE(refresh());
  ASSERT_EQ(cached_uids(), (std::vector<std::string>{"l1", "t1", "q1"}));

  // Lowered only now: the slow replies are the ones left for the second refresh.
  m_limit = std::chrono::milliseconds(600);
  const auto summary = refresh();
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->errors.size(), 2u);
  EXPECT_EQ(summary->errors[0], "Late: the exchange did not complete within 600 ms");
  EXPECT_TRUE(summary->errors[1].starts_with("Trickle: empty response")) << summary->errors[1];
  // l1 and t1 are still here and not l2 or t2, so nothing of the late or partial bodies was used.
  EXPECT_EQ(cached_uids(), (std::vector<std::string>{"l1", "t1", "q1"}));
}

// A body is decoded once: bytes that are not UTF-8 become U+FFFD, a UTF-16
// body with its byte-order mark is read, and names may be in any case.
// Every feed's events then list, the others' beside the bad bytes.
TEST_F(CalendarRefreshTest, AnyBytesOfAFeedLeaveEveryCalendarReadable) {
  ProviderPeer peer;
  // The byte E9 is an accented e in Latin-1, but on its own it is not valid UTF-8.
  peer.answer("/latin1.ics", PeerReply::text(200, refresh_feed(vevent("l1", ":20240702T090000Z", "LOCATION:Caf\xE9\r\n"))));
  const std::string utf16_text = refresh_feed(vevent("w1", ":20240703T090000Z"));
  // FF FE marks little-endian UTF-16. The feed is plain ASCII, so each character becomes its own
  // byte followed by a zero byte.
  std::string utf16 = "\xFF\xFE";
  for (const char c : utf16_text) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  peer.answer("/utf16.ics", PeerReply::text(200, utf16));
  // The literal is split after the byte-order mark because the "be" of "begin" would otherwise be
  // read as further hex digits of the last escape.
  peer.answer("/lower.ics", PeerReply::text(200, "\xEF\xBB\xBF" "begin:vcalendar\r\nbegin:vevent\r\nuid:c1\r\n"
                                                 "dtstart:20240704T090000Z\r\nend:vevent\r\nend:vcalendar\r\n"));
  add("Latin", peer.origin() + "/latin1.ics");
  add("Wide", peer.origin() + "/utf16.ics");
  add("Lower", peer.origin() + "/lower.ics");
  const auto summary = refresh();
  ASSERT_TRUE(summary);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(summary->errors.empty()) << summary->errors.front();
  const auto events = list_upcoming_events(place(), {}, REFRESH_NOW);
  ASSERT_EQ(events.size(), 3u);
  // EF BF BD is U+FFFD in UTF-8. The events come in start order, 2, 3 and 4 July, which is why the
  // indexes match the feeds.
  EXPECT_EQ(events[0].location, "Caf\xEF\xBF\xBD");
  EXPECT_EQ(events[1].uid, "w1");
  EXPECT_EQ(events[2].uid, "c1");
  // Dismissing still rewrites the cache.
  ASSERT_TRUE(dismiss_calendar_event(place(), events[0].subscription_id, "l1"));
  EXPECT_EQ(cached_uids(), (std::vector<std::string>{"w1", "c1"}));
}

// A feed that parses is the truth, even when it holds no event any more:
// its deleted meetings go from the cache (the text still tells the user).
TEST_F(CalendarRefreshTest, AFeedThatParsesWithNoEventsEmptiesItsCalendar) {
  ProviderPeer peer;
  // The first fetch gets a1; after that the feed is a valid calendar with nothing in it.
  peer.queue("/a.ics", PeerReply::text(200, refresh_feed(vevent("a1", ":20240702T090000Z"))));
  peer.answer("/a.ics", PeerReply::text(200, refresh_feed("")));
  peer.answer("/b.ics", PeerReply::text(200, refresh_feed(vevent("b1", ":20240703T090000Z"))));
  add("A", peer.origin() + "/a.ics");
  add("B", peer.origin() + "/b.ics");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(cached_uids(), (std::vector<std::string>{"a1", "b1"}));
  const auto second = refresh();
  ASSERT_TRUE(second);
  // The same kind of error entry as for a failed fetch, yet here a1 goes. The difference is that
  // the feed parsed, whereas an HTTP error keeps the old events.
  EXPECT_EQ(second->errors, std::vector<std::string>{"A: feed parsed but contained no events"});
  EXPECT_EQ(cached_uids(), std::vector<std::string>{"b1"});
}

TEST_F(CalendarRefreshTest, OversizedFeedsAreRefusedPerSubscription) {
  ProviderPeer peer;
  std::string big = refresh_feed(vevent("x", ":20240702T090000Z"));
  // The padding alone is as long as the limit, so the feed in front of it takes the body over.
  big.append(MAX_FEED_BYTES, 'x');
  peer.answer("/big.ics", PeerReply::text(200, std::move(big)));
  std::string many;
  // A thousand daily events without an end give about 1000 x 60 = 60000 occurrences in the 60-day
  // window, above the limit of 50000, though the feed text itself is small.
  for (int i = 0; i < 1000; ++i) many += vevent("d" + std::to_string(i), ":20240701T090000Z", "RRULE:FREQ=DAILY\r\n");
  peer.answer("/many.ics", PeerReply::text(200, refresh_feed(many)));
  add("Big", peer.origin() + "/big.ics");
  add("Many", peer.origin() + "/many.ics");
  const auto summary = refresh();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->errors, (std::vector<std::string>{"Big: feed is larger than 20 MB",
                                                        "Many: feed has more than 50000 events in the next 60 days"}));
  // A feed over the limit is refused as a whole; no first part of it is loaded.
  EXPECT_EQ(summary->events_loaded, 0u);
}

TEST_F(CalendarRefreshTest, FloatingTimesReadInTheLocalZoneOverTls) {
  ProviderPeer peer(PeerTransport::Tls);
  // The peer's own CA file is passed to the refresh so that its TLS certificate can be verified.
  m_ca = peer.ca_file();
  // "f" has neither a Z nor a TZID, so it floats and takes the local zone. "k" names its zone and
  // must not move with it.
  peer.answer("/f.ics", PeerReply::text(200, refresh_feed(vevent("f", ":20240702T090000") +
                                                          vevent("k", ";TZID=Asia/Kolkata:20240702T090000"))));
  add("F", peer.origin() + "/f.ics");
  ASSERT_TRUE(refresh("America/New_York"));
  auto events = list_upcoming_events(place(), {}, REFRESH_NOW);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].start_unix_seconds, 1719891000);  // 03:30 UTC, from Kolkata
  // New York is four hours behind UTC in July, so 09:00 there is 13:00 UTC. That puts "f" after
  // "k", though it comes first in the feed.
  EXPECT_EQ(events[1].start_unix_seconds, 1719925200);  // 13:00 UTC, New York's 09:00
  ASSERT_TRUE(refresh("Asia/Kolkata"));
  events = list_upcoming_events(place(), {}, REFRESH_NOW);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].start_unix_seconds, 1719891000);
  // Read in Kolkata, five and a half hours ahead, the floating 09:00 is 03:30 UTC too, so both
  // events now start together. A refresh works the time out again from the feed.
  EXPECT_EQ(events[1].start_unix_seconds, 1719891000);
}

TEST_F(CalendarRefreshTest, LockedVaultFetchesNothing) {
  // A default-constructed state holds no keys and so counts as locked.
  vault::VaultState locked;
  const auto summary = fetch_calendar_feeds({profile(), locked}, {.clock = [] { return REFRESH_NOW; }});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().kind(), foundation::AppErrorKind::VaultLocked);
  // The refusal leaves no cache file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(calendar_cache_path(profile())));
}

}  // namespace
}  // namespace tavik::integrations
