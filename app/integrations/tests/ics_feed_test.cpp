/*
 * Checks how calendar feed text becomes events, by parsing small feeds built in memory and
 * comparing starts, ids, titles and lengths with fixed numbers. The helpers build on one another:
 * series() writes a repeating event, feed() wraps event text in a calendar, and parse() reads it
 * with a fixed clock, so the results don't depend on the day of the run. Events come back in the
 * order their components stand in the feed, not by time, and many expectations rely on that.
 * Repeating events are cut to a window around the clock, while single events come through whatever
 * their date.
 */
#include "tavik/integrations/calendar/ics_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::integrations {
namespace {

// The clock the tests hand to the parser. The rule cases show what window it gives: a daily 09:00
// series appears from June 30th to August 29th, so a start on the day before NOW still counts, and
// August 30th at 09:00 is already too late.
constexpr std::int64_t NOW = 1719792000;  // 2024-07-01 00:00 UTC
constexpr std::int64_t DAY = 86400;

// The id goes into the hash of event ids, so changing it changes the ids expected below. Name,
// color and tag are expected back on the parsed event.
vault::CalendarSubscription subscription() {
  vault::CalendarSubscription s;
  s.id = "sub-1";
  s.name = "Work";
  s.url = "https://example.test/cal.ics";
  s.color_hex = "#E07A5F";
  s.tag_id = "tag-9";
  return s;
}

// The event text must end with a line break, or END:VCALENDAR would run on from its last line. The
// wrapper uses CRLF while most events below use a bare LF, so the parser has to take both in one
// text.
std::string feed(std::string_view events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

// Gives no outside zones, so a zone must be defined in the feed itself. Tests that need another
// clock or an outside zone call parse_ics_feed directly. A small cap lets the limit be reached
// with a handful of events.
IcsFeed parse(std::string_view events, std::size_t cap = MAX_FEED_OCCURRENCES) {
  return parse_ics_feed(feed(events), subscription(), {.now = NOW, .horizon = NOW + CALENDAR_HORIZON_SECONDS,
                                                       .outside = nullptr, .max_occurrences = cap});
}

// Keeps the parser's order. Sorting here would hide the feed order that the tests compare.
std::vector<std::int64_t> starts(const IcsFeed& parsed) {
  std::vector<std::int64_t> out;
  for (const auto& event : parsed.events) out.push_back(event.start_unix_seconds);
  return out;
}

// The dtstart argument begins with its own ":" or ";TZID=...:", since it is put straight after the
// property name; ":20240701T090000Z" gives a UTC start. Lines in extra need their own line break
// at the end, or END:VEVENT would join the last of them. The UID is fixed as s1, which lets a
// separate instance with that UID attach to the series.
std::string series(std::string_view dtstart, std::string_view rule, std::string_view extra = "") {
  return "BEGIN:VEVENT\nUID:s1\nSUMMARY:Standup\nDTSTART" + std::string(dtstart) + "\nRRULE:" + std::string(rule) +
         "\n" + std::string(extra) + "END:VEVENT\n";
}

TEST(IcsFeedTest, SingleEventsCarryTheSubscriptionAndTheirIds) {
  const IcsFeed parsed = parse(
      "BEGIN:VEVENT\nUID:u1\nDTSTART;VALUE=DATE:20240105\nSUMMARY:Off\\, site\nLOCATION:Room\\n4\n"
      "ATTENDEE;CN=\"Ann Lee\";ROLE=CHAIR:mailto:ann@example.test\nATTENDEE:MAILTO:bob@example.test\n"
      "ATTENDEE;CN=\"x;y\":mailto:c@example.test\nEND:VEVENT\n"
      "BEGIN:VEVENT\nSUMMARY:no uid\nDTSTART:20240105T100000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:short\nDTSTART:20240105T10\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:u2\nSUMMARY:\nDTSTART:20240105T100000Z\nDTEND:20240105T090000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:u3\nDTSTART:20240105T100000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:open\nDTSTART:20240105T100000Z\n");
  // Six components go in and three come out. The one without a UID, the one whose DTSTART stops
  // after the hour and the one that is still open when the calendar ends are dropped, without harm
  // to the others.
  ASSERT_EQ(parsed.events.size(), 3u);
  const auto& first = parsed.events[0];
  // A single event is hashed by its bare UID. An occurrence of a series adds "@" and its start in
  // Unix seconds.
  EXPECT_EQ(first.id, event_id_hash("sub-1", "u1"));
  EXPECT_EQ(first.id.size(), 16u);
  EXPECT_EQ(first.subscription_id, "sub-1");
  EXPECT_EQ(first.subscription_name, "Work");
  EXPECT_EQ(first.subscription_color, "#E07A5F");
  EXPECT_EQ(first.subscription_tag_id, "tag-9");
  EXPECT_EQ(first.title, "Off, site");
  EXPECT_EQ(first.location, "Room\n4");
  EXPECT_EQ(first.start_unix_seconds, 1704412800);
  // With neither DTEND nor DURATION the event lasts 1800 seconds, even when its start is a date
  // without a time: midnight on January 5th gives an end at 00:30.
  EXPECT_EQ(first.end_unix_seconds, 1704412800 + 1800);
  ASSERT_EQ(first.attendees.size(), 3u);
  EXPECT_EQ(first.attendees[0], (commands::CalendarAttendee{"Ann Lee", "ann@example.test"}));
  // The entry keeps its place although it has neither name nor address, so the attendee after it
  // is still at index 2.
  EXPECT_EQ(first.attendees[1], (commands::CalendarAttendee{std::nullopt, std::nullopt}));
  // A quoted parameter value keeps its ";" and ":".
  EXPECT_EQ(first.attendees[2], (commands::CalendarAttendee{"x;y", "c@example.test"}));
  // An empty SUMMARY stays an empty title. The "(no title)" text stands in only when the property
  // is absent, as for the third event.
  EXPECT_EQ(parsed.events[1].title, "");
  EXPECT_EQ(parsed.events[1].end_unix_seconds, 1704445200);  // DTEND before DTSTART kept as it is
  EXPECT_EQ(parsed.events[2].title, "(no title)");
}

// An event left open is discarded, whether the next event begins or the
// text ends; the events around it stand.
TEST(IcsFeedTest, AnEventLeftOpenIsDiscarded) {
  const IcsFeed parsed = parse(
      "BEGIN:VEVENT\nUID:first\nDTSTART:20240702T090000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:cut\nSUMMARY:Cut off\nDTSTART:20240703T090000Z\n"
      "BEGIN:VEVENT\nUID:second\nDTSTART:20240704T090000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:last\nDTSTART:20240705T090000Z\n");
  std::vector<std::string> uids;
  for (const auto& event : parsed.events) uids.push_back(event.uid);
  EXPECT_EQ(uids, (std::vector<std::string>{"first", "second"}));
  // The second event has no SUMMARY of its own, so this title proves that "Cut off" from the
  // discarded event before it did not carry over.
  EXPECT_EQ(parsed.events[1].title, "(no title)");
}

// The id of one occurrence is fixed data: it must not change between
// versions, or dismissed and linked events would lose their link.
TEST(IcsFeedTest, EventIdsAreSipHashOfSubscriptionAndKey) {
  EXPECT_EQ(event_id_hash("sub-1", "u1"), event_id_hash("sub-1", "u1"));
  EXPECT_NE(event_id_hash("sub-1", "u1"), event_id_hash("sub-2", "u1"));
  // Both pairs join to "abc", so the hash must take in where the subscription id ends and the key
  // begins. Without that, two different events could share an id.
  EXPECT_NE(event_id_hash("ab", "c"), event_id_hash("a", "bc"));
  EXPECT_EQ(event_id_hash("", ""), "1dcbe1ce95dcba8e");
  // The literal catches a change of algorithm or key format that comparing two fresh hashes would
  // miss. The number in the key is NOW + 9 * 3600, the 09:00 occurrence on July 1st.
  EXPECT_EQ(event_id_hash("sub-1", "u1@1719824400"), "783663f4164ea289");
}

// The alarm carries its own DESCRIPTION, ATTENDEE and DTSTART, and none may reach the event.
// SUMMARY stands after END:VALARM to show that the parser goes back to reading the event's
// properties once the inner component closes.
TEST(IcsFeedTest, NestedComponentsNeverChangeTheEvent) {
  const IcsFeed parsed = parse(
      "BEGIN:VEVENT\nUID:u1\nDTSTART:20240702T100000Z\nDESCRIPTION:Agenda\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Reminder\nATTENDEE:mailto:x@example.test\n"
      "DTSTART:20200101T000000Z\nEND:VALARM\nSUMMARY:Review\nEND:VEVENT\n");
  ASSERT_EQ(parsed.events.size(), 1u);
  EXPECT_EQ(parsed.events[0].description, "Agenda");
  EXPECT_TRUE(parsed.events[0].attendees.empty());
  EXPECT_EQ(parsed.events[0].start_unix_seconds, 1719914400);
  EXPECT_EQ(parsed.events[0].title, "Review");
}

TEST(IcsFeedTest, AMovedInstanceReplacesItsOccurrence) {
  const std::string moved =
      "BEGIN:VEVENT\nUID:s1\nRECURRENCE-ID:20240703T090000Z\nSUMMARY:Moved\nDTSTART:20240703T150000Z\n"
      "DTEND:20240703T153000Z\nEND:VEVENT\n";
  // The moved instance stands before its series, so the parser can't count on having seen the
  // series first when it meets a RECURRENCE-ID.
  const IcsFeed parsed = parse(moved + series(":20240701T090000Z", "FREQ=DAILY;COUNT=4"));
  ASSERT_EQ(parsed.events.size(), 4u);
  EXPECT_EQ(parsed.events[0].title, "Moved");
  // The id is built from the RECURRENCE-ID, July 3rd at 09:00, and not from the new start at
  // 15:00. A meeting therefore keeps its id when it is moved.
  EXPECT_EQ(parsed.events[0].id, event_id_hash("sub-1", "s1@" + std::to_string(NOW + 2 * DAY + 9 * 3600)));
  // Four occurrences stay four: the moved one comes first, as in the feed, and the series then
  // leaves out July 3rd at 09:00. Without the replacement there would be five.
  EXPECT_EQ(starts(parsed), (std::vector<std::int64_t>{NOW + 2 * DAY + 15 * 3600, NOW + 9 * 3600,
                                                        NOW + DAY + 9 * 3600, NOW + 3 * DAY + 9 * 3600}));
}

struct RuleCase {
  // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  std::string_view name;
  std::string dtstart;
  std::string rule;
  std::string extra;
  std::vector<std::int64_t> expected;  // occurrence starts; a single -1 means "the first N only"
  // Lets long series be checked by number instead of listing dozens of starts. It is ignored as
  // soon as expected holds a value, and a case that sets neither expects no events.
  std::size_t count = 0;               // when expected is empty: how many occurrences
};

class IcsRuleTest : public ::testing::TestWithParam<RuleCase> {};

// Compares whole lists of starts where they are given, so an extra, missing or reordered
// occurrence fails the case.
TEST_P(IcsRuleTest, ExpandsAsTheRuleSays) {
  const RuleCase& c = GetParam();
  const IcsFeed parsed = parse(series(c.dtstart, c.rule, c.extra));
  if (c.expected.empty()) {
    EXPECT_EQ(parsed.events.size(), c.count);
  } else {
    EXPECT_EQ(starts(parsed), c.expected);
  }
}

constexpr std::int64_t H9 = 9 * 3600;
// Offsets count days from this Monday: JUL + 4 * DAY is Friday the 5th, and JUL + 31 * DAY is
// August 1st.
const std::int64_t JUL = NOW;  // July 1st 2024, a Monday

// A date-only UNTIL ends at midnight as that day begins, so UNTIL=20240703 leaves out July 3rd at
// 09:00. In the monthly ordinals case July 1st is kept although it fits neither ordinal, and
// August 30th, the last Friday, falls past the window. A series from January 31st skips months
// without a 31st; June 30th lies in the window and would show if the day were moved back. Nine
// Mondays, July 1st to August 26th, make up the old weekly series. Without FREQ the event is
// single, so its 2020 start is returned despite the window.
INSTANTIATE_TEST_SUITE_P(
    Rules, IcsRuleTest,
    ::testing::Values(
        RuleCase{"count_zero", ":20240701T090000Z", "FREQ=DAILY;COUNT=0", "", {}, 0},
        RuleCase{"count_three", ":20240701T090000Z", "FREQ=DAILY;COUNT=3", "", {JUL + H9, JUL + DAY + H9, JUL + 2 * DAY + H9}},
        // The first occurrence ended long before the window: it counts, so two follow.
        RuleCase{"count_counts_old", ":20240625T090000Z", "FREQ=DAILY;COUNT=7", "", {JUL - DAY + H9, JUL + H9}},
        RuleCase{"until_before_start", ":20240701T090000Z", "FREQ=DAILY;UNTIL=20240601T000000Z", "", {}, 0},
        RuleCase{"until_inclusive", ":20240701T090000Z", "FREQ=DAILY;UNTIL=20240702T090000Z", "", {JUL + H9, JUL + DAY + H9}},
        RuleCase{"until_date_only", ":20240701T090000Z", "FREQ=DAILY;UNTIL=20240703", "", {JUL + H9, JUL + DAY + H9}},
        RuleCase{"interval_zero_is_one", ":20240701T090000Z", "FREQ=DAILY;INTERVAL=0;COUNT=2", "", {JUL + H9, JUL + DAY + H9}},
        RuleCase{"interval_negative_is_one", ":20240701T090000Z", "FREQ=DAILY;INTERVAL=-3;COUNT=2", "", {JUL + H9, JUL + DAY + H9}},
        RuleCase{"interval_two", ":20240701T090000Z", "FREQ=DAILY;INTERVAL=2;COUNT=2", "", {JUL + H9, JUL + 2 * DAY + H9}},
        // Begun five years ago and still running: the window still shows it.
        RuleCase{"daily_years_ago", ":20190101T090000Z", "FREQ=DAILY", "", {}, 61},
        RuleCase{"daily_years_ago_count_used", ":20190101T090000Z", "FREQ=DAILY;COUNT=100", "", {}, 0},
        RuleCase{"weekly_years_ago", ":20000103T090000Z", "FREQ=WEEKLY", "", {}, 9},
        RuleCase{"weekly_mo_we_from_wednesday", ":20240703T090000Z", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", "",
                 {JUL + 2 * DAY + H9, JUL + 7 * DAY + H9, JUL + 9 * DAY + H9}},
        RuleCase{"weekly_ordinals_dropped", ":20240701T090000Z", "FREQ=WEEKLY;BYDAY=1MO,-1FR;COUNT=3", "",
                 {JUL + H9, JUL + 4 * DAY + H9, JUL + 7 * DAY + H9}},
        RuleCase{"weekly_broken_byday_uses_start", ":20240701T090000Z", "FREQ=WEEKLY;BYDAY=XX;COUNT=2", "",
                 {JUL + H9, JUL + 7 * DAY + H9}},
        // The start, then the second Tuesday and last Friday of July and
        // August 2024.
        RuleCase{"monthly_byday_ordinals", ":20240701T090000Z", "FREQ=MONTHLY;BYDAY=2TU,-1FR", "",
                 {JUL + H9, JUL + 8 * DAY + H9, JUL + 25 * DAY + H9, JUL + 43 * DAY + H9}},
        RuleCase{"monthly_from_31st", ":20240131T090000Z", "FREQ=MONTHLY", "",
                 {JUL + 30 * DAY + H9}},
        RuleCase{"yearly_expands", ":20200705T090000Z", "FREQ=YEARLY", "", {JUL + 4 * DAY + H9}},
        RuleCase{"no_freq_is_single", ":20200705T090000Z", "COUNT=3", "", {1593939600}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcsFeedTest, ZonedSeriesKeepLocalTimeAcrossTheDaylightSwitch) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:East\nBEGIN:DAYLIGHT\nTZOFFSETTO:-0400\nDTSTART:19700308T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\nBEGIN:STANDARD\nTZOFFSETTO:-0500\n"
      "DTSTART:19701101T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n";
  // Moves the clock to October 28th 2024, so that the window spans the switch on November 3rd, the
  // first Sunday. The two starts are 608400 seconds apart, a week and one hour; adding plain weeks
  // in UTC would put the second at 08:00 local time.
  const IcsFeed parsed = parse_ics_feed(feed(zone + series(";TZID=East:20241028T090000", "FREQ=WEEKLY;COUNT=2")),
                                        subscription(), {.now = 1730073600, .horizon = 1730073600 + CALENDAR_HORIZON_SECONDS});
  // 09:00 EDT (13:00 UTC) on October 28th, then 09:00 EST (14:00 UTC).
  EXPECT_EQ(starts(parsed), (std::vector<std::int64_t>{1730120400, 1730728800}));
}

// 09:00 at -0400 and 15:00 at +0200 are both 13:00 UTC, so July 2nd is excluded although the
// written times differ. No block defines zone Q, and its exclusion matches no start: July 3rd
// stays.
TEST(IcsFeedTest, ExcludedStartsCompareAsInstantsAcrossZones) {
  const std::string zones =
      "BEGIN:VTIMEZONE\nTZID:A\nBEGIN:STANDARD\nTZOFFSETTO:-0400\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTIMEZONE\nTZID:B\nBEGIN:STANDARD\nTZOFFSETTO:+0200\nEND:STANDARD\nEND:VTIMEZONE\n";
  const IcsFeed parsed = parse(zones + series(";TZID=A:20240701T090000", "FREQ=DAILY;COUNT=3",
                                              "EXDATE;TZID=B:20240702T150000\nEXDATE;TZID=Q:20240703T090000\n"));
  EXPECT_EQ(starts(parsed), (std::vector<std::int64_t>{JUL + 13 * 3600, JUL + 2 * DAY + 13 * 3600}));
}

// Exchange and Outlook name zones in quotes with ":" and ",": such
// meetings keep their zone, and quoted attendee names keep their text.
TEST(IcsFeedTest, QuotedZoneNamesAndAttendeeNamesAreReadWhole) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:(UTC+07:00) Bangkok, Hanoi, Jakarta\nBEGIN:STANDARD\nDTSTART:16010101T000000\n"
      "TZOFFSETFROM:+0700\nTZOFFSETTO:+0700\nEND:STANDARD\nEND:VTIMEZONE\n";
  const IcsFeed parsed = parse(zone +
                               "BEGIN:VEVENT\nUID:u1\nDTSTART;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20240702T090000\n"
                               "ATTENDEE;CN=\"Lee, Ann: PM\";RSVP=TRUE:mailto:ann@example.test\nEND:VEVENT\n" +
                               series(";TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20240701T090000", "FREQ=DAILY;COUNT=2"));
  // 09:00 at +0700 is 02:00 UTC. The single event on July 2nd comes first because it precedes the
  // series in the feed, and its equal start with the second occurrence doesn't merge them, since
  // their UIDs differ.
  EXPECT_EQ(starts(parsed), (std::vector<std::int64_t>{JUL + DAY + 2 * 3600, JUL + 2 * 3600, JUL + DAY + 2 * 3600}));
  ASSERT_FALSE(parsed.events.empty());
  EXPECT_EQ(parsed.events[0].attendees,
            (std::vector<commands::CalendarAttendee>{{"Lee, Ann: PM", "ann@example.test"}}));
}

// Outlook puts the closing quote after the value,
// DTSTART;TZID="W. Europe Standard Time:20200609T090000": the series keeps
// its zone and its meetings.
TEST(IcsFeedTest, AValueInsideTheZoneQuotesKeepsTheSeries) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:W. Europe Standard Time\nBEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+0200\n"
      "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
      "DTSTART:16010101T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\n"
      "END:DAYLIGHT\nEND:VTIMEZONE\n";
  // RRULE stands before DTSTART here, so the series can be expanded only once the whole event has
  // been read. The misplaced quote is also in DTEND and EXDATE, which must be read the same way
  // for the length and the exclusion to hold.
  const IcsFeed parsed = parse(zone +
                               "BEGIN:VEVENT\nUID:weekly\nRRULE:FREQ=WEEKLY;BYDAY=TU\n"
                               "DTSTART;TZID=\"W. Europe Standard Time:20200609T090000\"\n"
                               "DTEND;TZID=\"W. Europe Standard Time:20200609T093000\"\n"
                               "EXDATE;TZID=\"W. Europe Standard Time:20240709T090000\"\nEND:VEVENT\n");
  // Tuesdays at 09:00 CEST (07:00 UTC) from July 2nd to August 27th, but
  // the excluded July 9th.
  std::vector<std::int64_t> expected;
  // Week 0 is July 2nd and week 8 is August 27th; week 1 is the excluded July 9th, which leaves
  // eight starts.
  for (int week = 0; week < 9; ++week) {
    if (week != 1) expected.push_back(JUL + DAY + week * 7 * DAY + 7 * 3600);
  }
  EXPECT_EQ(starts(parsed), expected);
  ASSERT_FALSE(parsed.events.empty());
  EXPECT_EQ(parsed.events[0].end_unix_seconds - parsed.events[0].start_unix_seconds, 1800);
}

// Outlook escapes the commas of a zone's own TZID ("Bangkok\, Hanoi") but
// not of the quoted name events give: both name the same zone.
TEST(IcsFeedTest, ZoneNamesCompareWithoutTheirTextEscapes) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:(UTC+07:00) Bangkok\\, Hanoi\\, Jakarta\nBEGIN:STANDARD\nDTSTART:16010101T000000\n"
      "TZOFFSETFROM:+0700\nTZOFFSETTO:+0700\nEND:STANDARD\nEND:VTIMEZONE\n";
  const IcsFeed parsed = parse(
      zone +
      "BEGIN:VEVENT\nUID:u1\nDTSTART;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20240702T090000\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:u2\nDTSTART;TZID=\"(UTC+07:00) Bangkok\\, Hanoi\\, Jakarta\":20240703T090000\nEND:VEVENT\n");
  // Both events start at 02:00 UTC, 09:00 less seven hours. The first gives the zone name with
  // plain commas and the second with escaped ones, so escapes have to be removed on both sides
  // before names are compared.
  EXPECT_EQ(starts(parsed), (std::vector<std::int64_t>{JUL + DAY + 2 * 3600, JUL + 2 * DAY + 2 * 3600}));
}

// The first example of RFC 5545's examples section: the zone's first onset
// is October 25th 1998, and the meeting on March 12th, before it, is at
// 08:30 EST, the offset of the zone's earliest STANDARD block.
TEST(IcsFeedTest, BeforeTheZonesFirstOnsetItsEarliestStandardOffsetHolds) {
  const std::string rfc_example =
      "BEGIN:VCALENDAR\r\nPRODID:-//RDU Software//NONSGML HandCal//EN\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\n"
      "TZID:America/New_York\r\nBEGIN:STANDARD\r\nDTSTART:19981025T020000\r\nTZOFFSETFROM:-0400\r\n"
      "TZOFFSETTO:-0500\r\nTZNAME:EST\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19990404T020000\r\n"
      "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nDTSTAMP:19980309T231000Z\r\nUID:guid-1.example.com\r\nORGANIZER:mailto:mrbig@example.com\r\n"
      "ATTENDEE;RSVP=TRUE;ROLE=REQ-PARTICIPANT;CUTYPE=GROUP:\r\n mailto:employee-A@example.com\r\n"
      "DESCRIPTION:Project XYZ Review Meeting\r\nCATEGORIES:MEETING\r\nCLASS:PUBLIC\r\n"
      "CREATED:19980309T130000Z\r\nSUMMARY:XYZ Project Review\r\n"
      "DTSTART;TZID=America/New_York:19980312T083000\r\nDTEND;TZID=America/New_York:19980312T093000\r\n"
      "LOCATION:1CP Conference Room 4350\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // The text already has its own VCALENDAR lines, so it doesn't go through feed(). A single event
  // is returned even from 1998, which is why the 2024 clock does no harm here.
  const IcsFeed parsed = parse_ics_feed(rfc_example, subscription(), {.now = NOW, .horizon = NOW + CALENDAR_HORIZON_SECONDS});
  ASSERT_EQ(parsed.events.size(), 1u);
  EXPECT_EQ(parsed.events[0].start_unix_seconds, 889709400);  // 1998-03-12 13:30 UTC
  EXPECT_EQ(parsed.events[0].end_unix_seconds, 889713000);
  // The ATTENDEE line is folded right after its colon, so the address is found only when the
  // continuation line has been joined to it.
  EXPECT_EQ(parsed.events[0].attendees[0].email, "employee-A@example.com");
}

// The format's names are case-insensitive: components, properties and
// parameters written in any case read as in capitals.
TEST(IcsFeedTest, NamesInAnyCaseAreRead) {
  const IcsFeed parsed = parse(
      "begin:vtimezone\ntzid:Lower\nBegin:Standard\ntzoffsetto:+0200\nend:standard\nEND:vtimezone\n"
      "BEGIN:vEvent\nuid:u1\nsummary:Lower case\ndtStart;tzid=Lower:20240702T090000\ndtend;TzId=Lower:20240702T100000\n"
      "begin:valarm\ndescription:alarm\nend:valarm\nrrule:freq=daily;count=2\nEnd:VEVENT\n");
  ASSERT_EQ(parsed.events.size(), 2u);
  EXPECT_EQ(parsed.events[0].title, "Lower case");
  // 07:00 UTC shows that the zone was found through lower-case names, as 09:00 at +0200. The
  // second start shows that the rule's own keys and values, "freq=daily;count=2", are read in any
  // case too.
  EXPECT_EQ(starts(parsed), (std::vector<std::int64_t>{JUL + DAY + 7 * 3600, JUL + 2 * DAY + 7 * 3600}));
  EXPECT_EQ(parsed.events[0].end_unix_seconds, JUL + DAY + 8 * 3600);
  EXPECT_FALSE(parsed.events[0].description);
}

// Without DTEND the end comes from DURATION; DTEND wins when both stand.
TEST(IcsFeedTest, DurationGivesTheEndWhenDtendIsAbsent) {
  const IcsFeed parsed = parse(
      "BEGIN:VEVENT\nUID:holiday\nDTSTART;VALUE=DATE:20240704\nDURATION:PT86400S\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:day\nDURATION:P1D\nDTSTART;VALUE=DATE:20240705\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:both\nDTSTART:20240702T090000Z\nDTEND:20240702T091500Z\nDURATION:PT2H\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:bad\nDTSTART:20240702T090000Z\nDURATION:soon\nEND:VEVENT\n" +
      series(":20240701T090000Z", "FREQ=DAILY;COUNT=2", "DURATION:PT1H30M\n"));
  // The event with UID "day" gives DURATION before DTSTART, so the end can't be worked out while
  // the lines are being read. An unreadable duration, "soon", doesn't drop the event but falls
  // back to 1800 seconds. A series applies its duration to both occurrences: PT1H30M is 5400
  // seconds.
  ASSERT_EQ(parsed.events.size(), 6u);
  EXPECT_EQ(parsed.events[0].end_unix_seconds - parsed.events[0].start_unix_seconds, DAY);
  EXPECT_EQ(parsed.events[1].end_unix_seconds - parsed.events[1].start_unix_seconds, DAY);
  EXPECT_EQ(parsed.events[2].end_unix_seconds - parsed.events[2].start_unix_seconds, 900);
  EXPECT_EQ(parsed.events[3].end_unix_seconds - parsed.events[3].start_unix_seconds, 1800);
  EXPECT_EQ(parsed.events[4].end_unix_seconds - parsed.events[4].start_unix_seconds, 5400);
  EXPECT_EQ(parsed.events[5].end_unix_seconds - parsed.events[5].start_unix_seconds, 5400);
}

// A cancelled meeting reminds of nothing: a cancelled event is left out,
// and a cancelled instance takes its occurrence out of the series.
TEST(IcsFeedTest, CancelledEventsAndInstancesAreLeftOut) {
  const IcsFeed parsed = parse(
      "BEGIN:VEVENT\nUID:off\nDTSTART:20240702T090000Z\nSTATUS:CANCELLED\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:s1\nRECURRENCE-ID:20240702T090000Z\nDTSTART:20240702T090000Z\nSTATUS:cancelled\n"
      "END:VEVENT\n"
      "BEGIN:VEVENT\nUID:on\nDTSTART:20240703T090000Z\nSTATUS:CONFIRMED\nEND:VEVENT\n" +
      series(":20240701T090000Z", "FREQ=DAILY;COUNT=3"));
  std::vector<std::string> uids;
  for (const auto& event : parsed.events) uids.push_back(event.uid);
  // The cancelled instance gives no event of its own, yet it must still be remembered so that the
  // series skips July 2nd. Dropping it as soon as STATUS is read would bring the cancelled meeting
  // back. The status value is matched in either case.
  EXPECT_EQ(uids, (std::vector<std::string>{"on", "s1", "s1"}));
  EXPECT_EQ(starts(parsed), (std::vector<std::int64_t>{JUL + 2 * DAY + H9, JUL + H9, JUL + 2 * DAY + H9}));
}

// DTSTART is trimmed by one rule wherever it is read: a form feed after
// the "Z" keeps the UTC time, a vertical tab before the date keeps the
// series (read in New York otherwise, and once only).
TEST(IcsFeedTest, TheSeriesStartIsTrimmedAsEveryValueIs) {
  // The parser receives this object by pointer, so it has to outlive the calls below. It supplies
  // the zone for times that name none: if the "Z" were missed, 09:00 would be read as New York
  // summer time and come out as 13:00 UTC.
  OutsideZones new_york("America/New_York");
  const auto parse_local = [&](std::string_view events) {
    return parse_ics_feed(feed(events), subscription(),
                          {.now = NOW, .horizon = NOW + CALENDAR_HORIZON_SECONDS, .outside = &new_york});
  };
  EXPECT_EQ(starts(parse_local(series(":20240701T090000Z\f", "FREQ=DAILY;COUNT=2"))),
            (std::vector<std::int64_t>{JUL + H9, JUL + DAY + H9}));
  EXPECT_EQ(starts(parse_local(series(":\v20240701T090000Z", "FREQ=DAILY;COUNT=2"))),
            (std::vector<std::int64_t>{JUL + H9, JUL + DAY + H9}));
}

// The cap counts the events that land in the window: old single events
// pass through to the refresh, which keeps only the recent ones.
TEST(IcsFeedTest, TheCapCountsOnlyEventsInTheWindow) {
  std::string past;
  for (int i = 0; i < 5; ++i) past += "BEGIN:VEVENT\nUID:p" + std::to_string(i) + "\nDTSTART:20240101T090000Z\nEND:VEVENT\n";
  const std::string two_now =
      "BEGIN:VEVENT\nUID:n1\nDTSTART:20240702T090000Z\nEND:VEVENT\nBEGIN:VEVENT\nUID:n2\nDTSTART:20240703T090000Z\n"
      "END:VEVENT\nBEGIN:VEVENT\nUID:later\nDTSTART:20250101T090000Z\nEND:VEVENT\n";
  // Eight events are returned under a cap of two: five past ones, two in the window and one beyond
  // the horizon. Just n1 and n2 count, and reaching the cap exactly is allowed.
  const IcsFeed within = parse(past + two_now, 2);
  EXPECT_FALSE(within.too_many_occurrences);
  EXPECT_EQ(within.events.size(), 8u);
  // One more event in the window makes three and sets the flag. Occurrences of a series and single
  // events share one count, as this line and the next show.
  EXPECT_TRUE(parse(past + two_now + series(":20240701T090000Z", "FREQ=DAILY;COUNT=1"), 2).too_many_occurrences);
  EXPECT_TRUE(parse(past + two_now + "BEGIN:VEVENT\nUID:n3\nDTSTART:20240704T090000Z\nEND:VEVENT\n", 2)
                  .too_many_occurrences);
}

TEST(IcsFeedTest, FiftyThousandAndOnePastEventsAreNotTooMany) {
  std::string past;
  // With a five-digit number an event takes 60 bytes, so this holds about 50,000 of them and
  // spares the string from growing step by step.
  past.reserve(3'000'000);
  // The "<=" makes one event more than the cap, so the test would fail if past events were
  // counted.
  for (std::size_t i = 0; i <= MAX_FEED_OCCURRENCES; ++i) {
    past += "BEGIN:VEVENT\nUID:p" + std::to_string(i) + "\nDTSTART:20230101T090000Z\nEND:VEVENT\n";
  }
  const IcsFeed parsed = parse(past);
  EXPECT_FALSE(parsed.too_many_occurrences);
  EXPECT_EQ(parsed.events.size(), MAX_FEED_OCCURRENCES + 1);
}

TEST(IcsFeedTest, AFeedPastTheOccurrenceCapIsFlagged) {
  // July 1st to August 29th gives 60 daily starts: far past a cap of 10, and one below a cap of
  // 61. An endless rule is therefore judged by what falls in the window, not by its lack of COUNT
  // or UNTIL.
  const IcsFeed parsed = parse(series(":20240701T090000Z", "FREQ=DAILY"), 10);
  EXPECT_TRUE(parsed.too_many_occurrences);
  EXPECT_FALSE(parse(series(":20240701T090000Z", "FREQ=DAILY"), 61).too_many_occurrences);
}

}  // namespace
}  // namespace tavik::integrations
