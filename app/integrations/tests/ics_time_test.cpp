#include "tavik/integrations/calendar/ics_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavik/integrations/calendar/ics_text.h"

namespace tavik::integrations {
namespace {

constexpr std::string_view NEW_YORK_ZONE =
    "BEGIN:VTIMEZONE\nTZID:Custom East\n"
    "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:19700308T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nDTSTART:19701101T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n";

std::optional<std::int64_t> read(std::string_view value, std::string_view params, const IcsZoneTable* zones = nullptr,
                                 OutsideZones* outside = nullptr) {
  return parse_ics_datetime(value, params, IcsTimeContext{zones, outside});
}

TEST(IcsTimeTest, DatesAreUtcMidnightsWhateverTheirParameters) {
  EXPECT_EQ(read("20240105", ""), 1704412800);
  EXPECT_EQ(read("20240105", "VALUE=DATE;TZID=Europe/Paris"), 1704412800);
  EXPECT_FALSE(read("20240105T10", ""));
  EXPECT_FALSE(read("20241301T090000", ""));
  EXPECT_EQ(read("20240230T090000Z", ""), 1709283600);  // March 1st 09:00 UTC
  EXPECT_EQ(read("20240105T090000", "TZID=UTC"), 1704445200);
  EXPECT_FALSE(read("2024\xC3\xA9" "105T090000", ""));
}

TEST(IcsTimeTest, TheFeedsOwnZoneFollowsItsDaylightRules) {
  const IcsZoneTable zones = read_ics_zones(unfold_ics_lines(NEW_YORK_ZONE));
  ASSERT_TRUE(zones.contains("Custom East"));
  // 02:00 itself lies in the skipped hour: read at the offset before it.
  EXPECT_EQ(read("20240310T020000", "TZID=Custom East", &zones), 1710054000);       // 07:00 UTC
  EXPECT_EQ(read("20240310T015959", "TZID=\"Custom East\"", &zones), 1710050399 + 3600);  // 06:59:59 UTC
  EXPECT_EQ(read("20241103T013000", "TZID=Custom East", &zones), 1730611800);       // 05:30 UTC
  EXPECT_EQ(read("20240115T090000", "TZID=Custom East", &zones), 1705327200);       // 14:00 UTC
}

TEST(IcsTimeTest, ZoneTableKeepsTheLaterZoneAndDropsOnesWithoutStandardOffset) {
  const IcsZoneTable zones = read_ics_zones(unfold_ics_lines(
      "BEGIN:VTIMEZONE\nTZID:A\nBEGIN:STANDARD\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTIMEZONE\nTZID:A\nBEGIN:STANDARD\nTZOFFSETTO:+0200\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTIMEZONE\nTZID:B\nBEGIN:DAYLIGHT\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n"));
  ASSERT_TRUE(zones.contains("A"));
  EXPECT_EQ(zones.at("A").standard_offset, 7200);
  EXPECT_FALSE(zones.contains("B"));
}

TEST(IcsTimeTest, DaylightSpanningTheNewYearAppliesFromOctoberToApril) {
  const IcsZone zone{36000, 39600, TransitionRule{4, 1, 0, 10800}, TransitionRule{10, 1, 0, 7200}, {}, {}, {}};
  EXPECT_EQ(zone_offset_at(zone, 2024, *civil_to_unix(2024, 1, 15, 12, 0, 0)), 39600);
  EXPECT_EQ(zone_offset_at(zone, 2024, *civil_to_unix(2024, 7, 15, 12, 0, 0)), 36000);
  EXPECT_EQ(zone_offset_at(zone, 2024, *civil_to_unix(2024, 11, 15, 12, 0, 0)), 39600);
}

// Values beyond what 64-bit seconds hold have no instant; nothing
// overflows on the way (the UBSan build aborts if it does).
TEST(IcsTimeTest, CalendarArithmeticRefusesWhatDoesNotFit) {
  EXPECT_FALSE(civil_to_unix(INT64_MAX, 1, 1, 0, 0, 0));
  EXPECT_FALSE(civil_to_unix(INT64_MIN, 12, 31, 0, 0, 0));
  EXPECT_FALSE(civil_to_unix(MAX_CIVIL_YEAR + 1, 1, 1, 0, 0, 0));
  EXPECT_FALSE(civil_to_unix(2024, 1, 1, INT64_MAX, 0, 0));
  EXPECT_FALSE(civil_to_unix(2024, 1, 1, 0, INT64_MIN, 0));
  EXPECT_FALSE(civil_to_unix(2024, 1, 1, 0, 0, INT64_MAX));
  EXPECT_EQ(civil_to_unix(2024, 1, 1, 99, 0, 0), 1704067200 + 99 * 3600);
  // 1,000,000,000-01-01: 365,242,500,000-odd days after 1970.
  ASSERT_TRUE(civil_to_unix(MAX_CIVIL_YEAR, 1, 1, 0, 0, 0));
  EXPECT_EQ(*civil_to_unix(MAX_CIVIL_YEAR, 1, 1, 0, 0, 0) % 86400, 0);
  EXPECT_FALSE(transition_instant(INT64_MAX, TransitionRule{3, 2, 0, 7200}));
  EXPECT_FALSE(transition_instant(2024, TransitionRule{3, INT64_MAX, 0, 7200}));
  EXPECT_FALSE(transition_instant(2024, TransitionRule{3, 6, 0, 7200}));
  // The fifth Sunday of March 2024 is the 31st; the fifth Wednesday of
  // February 2023 would be the 29th and runs into March; April 2024 has
  // no day for a fifth Sunday (the 35th).
  EXPECT_EQ(transition_instant(2024, TransitionRule{3, 5, 0, 0}), *civil_to_unix(2024, 3, 31, 0, 0, 0));
  EXPECT_EQ(transition_instant(2023, TransitionRule{2, 5, 3, 0}), *civil_to_unix(2023, 3, 1, 0, 0, 0));
  EXPECT_FALSE(transition_instant(2024, TransitionRule{4, 5, 0, 0}));
  EXPECT_EQ(transition_instant(2024, TransitionRule{3, INT64_MIN, 0, 0}), *civil_to_unix(2024, 3, 31, 0, 0, 0));
}

TEST(IcsTimeTest, DurationsReadInSeconds) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> seconds;
  };
  for (const Case& c : {Case{"PT1H30M", 5400}, Case{"P1D", 86400}, Case{"PT86400S", 86400}, Case{"P2W", 1209600},
                        Case{"-PT15M", -900}, Case{"+P1DT2H3M4S", 93784}, Case{" PT0S ", 0}, Case{"P1W2D", 777600},
                        Case{"P", std::nullopt}, Case{"PT", std::nullopt}, Case{"PT1D", std::nullopt},
                        Case{"P1H", std::nullopt}, Case{"P1DT", std::nullopt}, Case{"PT1M1H", std::nullopt},
                        Case{"P1D1D", std::nullopt}, Case{"1H", std::nullopt}, Case{"P-1D", std::nullopt},
                        Case{"P9223372036854775807W", std::nullopt}, Case{"P99999999999999999999D", std::nullopt},
                        Case{"P1000000000W", std::nullopt}, Case{"P52000000W", 52000000LL * 604800}}) {
    EXPECT_EQ(parse_ics_duration(c.text), c.seconds) << c.text;
  }
}

// Older exports write a zone's history as dated changes: several STANDARD
// and DAYLIGHT blocks each with its own DTSTART and no rule, or RDATE
// lists. The offset is that of the latest change at or before the time.
TEST(IcsTimeTest, DatedZoneChangesGiveTheOffsetOfTheLatestOne) {
  const std::string dated =
      "BEGIN:VTIMEZONE\nTZID:Berlin\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nDTSTART:20230326T020000\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:20231029T030000\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nDTSTART:20240331T020000\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:20241027T030000\nEND:STANDARD\n"
      "END:VTIMEZONE\n";
  const std::string listed =
      "BEGIN:VTIMEZONE\nTZID:Berlin\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nDTSTART:20230326T020000\n"
      "RDATE:20240331T020000\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:20231029T030000\n"
      "RDATE:20241027T030000,20251026T030000\nEND:STANDARD\nEND:VTIMEZONE\n";
  for (const std::string& text : {dated, listed}) {
    const IcsZoneTable zones = read_ics_zones(unfold_ics_lines(text));
    ASSERT_TRUE(zones.contains("Berlin"));
    EXPECT_EQ(read("20240715T090000", "TZID=Berlin", &zones), 1721026800);  // 07:00 UTC, summer time
    EXPECT_EQ(read("20240115T090000", "TZID=Berlin", &zones), 1705305600);  // 08:00 UTC
    EXPECT_EQ(read("20241115T090000", "TZID=Berlin", &zones), 1731657600);  // 08:00 UTC
    EXPECT_EQ(read("20240331T013000", "TZID=Berlin", &zones), 1711845000);  // 00:30 UTC, before the switch
    EXPECT_EQ(read("20240331T030000", "TZID=Berlin", &zones), 1711846800);  // 01:00 UTC, after it
    // Before the first change: the earliest STANDARD block's offset.
    EXPECT_EQ(read("20230115T090000", "TZID=Berlin", &zones), 1673769600);  // 08:00 UTC
  }
}

// Before a zone's first listed change, the offset of its earliest
// STANDARD block holds, as common readers take it: a zone listed from
// November 2018 on reads January 2018 in standard time, not in the
// daylight time its first change ends.
TEST(IcsTimeTest, BeforeTheFirstChangeTheEarliestStandardOffsetHolds) {
  const IcsZoneTable zones = read_ics_zones(unfold_ics_lines(
      "BEGIN:VTIMEZONE\nTZID:East\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nDTSTART:20181104T020000\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:20190310T020000\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0600\nDTSTART:20191103T020000\nEND:STANDARD\n"
      "END:VTIMEZONE\n"));
  ASSERT_TRUE(zones.contains("East"));
  EXPECT_EQ(read("20180115T090000", "TZID=East", &zones), 1516024800);  // 14:00 UTC, -05:00
  EXPECT_EQ(read("20190115T090000", "TZID=East", &zones), 1547560800);  // 14:00 UTC after the first change
  EXPECT_EQ(read("20191215T090000", "TZID=East", &zones), 1576422000);  // 15:00 UTC, the last change's -06:00
}

// History written as dated changes beside the rules that hold since: each
// rule counts from its own first onset.
TEST(IcsTimeTest, DatedHistoryAndLaterRulesEachHoldInTheirYears) {
  const IcsZoneTable zones = read_ics_zones(unfold_ics_lines(
      "BEGIN:VTIMEZONE\nTZID:East\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:20060402T020000\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nDTSTART:20061029T020000\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:20070311T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nDTSTART:20071104T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n"));
  ASSERT_TRUE(zones.contains("East"));
  EXPECT_EQ(read("20060320T090000", "TZID=East", &zones), 1142863200);  // 14:00 UTC: the 2006 switch is in April
  EXPECT_EQ(read("20060715T090000", "TZID=East", &zones), 1152968400);  // 13:00 UTC
  EXPECT_EQ(read("20070320T090000", "TZID=East", &zones), 1174395600);  // 13:00 UTC: since 2007 in March
  EXPECT_EQ(read("20241103T013000", "TZID=East", &zones), 1730611800);  // 05:30 UTC, the repeated hour
  EXPECT_EQ(read("20241215T090000", "TZID=East", &zones), 1734271200);  // 14:00 UTC
}

// A local time the spring-forward jump skips is read with the offset that
// held before the jump: 02:30 on a day clocks go from 02:00 to 03:00 is
// 03:30 after it, as RFC 5545 reads it (section 3.3.5).
TEST(IcsTimeTest, ATimeInTheSpringForwardGapReadsWithTheOffsetBeforeIt) {
  const std::string dated_berlin =
      "BEGIN:VTIMEZONE\nTZID:Zone\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:20231029T030000\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nDTSTART:20240331T020000\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:20241027T030000\nEND:STANDARD\n"
      "END:VTIMEZONE\n";
  const std::string ruled_since_2007 =
      "BEGIN:VTIMEZONE\nTZID:Zone\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:20060402T020000\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nDTSTART:20061029T020000\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:20070311T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nDTSTART:20071104T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n";
  // Written the other way round (as Dublin is): "standard" is the summer
  // offset, so the jump forward is the standard rule's onset.
  const std::string summer_standard =
      "BEGIN:VTIMEZONE\nTZID:Zone\n"
      "BEGIN:STANDARD\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0100\nDTSTART:19700329T010000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0000\nDTSTART:19701025T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
  struct Case {
    const char* what;
    std::string zone;  // its TZID is "Zone"
    std::string_view value;
    std::int64_t instant;
  };
  std::string ruled(NEW_YORK_ZONE);
  ruled.replace(ruled.find("Custom East"), 11, "Zone");
  for (const Case& c : {
           Case{"rules, in the gap", ruled, "20240310T023000", 1710055800},   // 07:30 UTC
           Case{"rules, the gap's first second", ruled, "20240310T020000", 1710054000},
           Case{"rules, the second before", ruled, "20240310T015959", 1710053999},
           Case{"rules, after the gap", ruled, "20240310T033000", 1710055800},
           Case{"dated changes, in the gap", dated_berlin, "20240331T023000", 1711848600},          // 01:30 UTC
           Case{"dated changes, after the gap", dated_berlin, "20240331T030000", 1711846800},       // 01:00 UTC
           Case{"rules after dated history", ruled_since_2007, "20240310T023000", 1710055800},
           Case{"standard offset in summer", summer_standard, "20240331T013000", 1711848600},       // 01:30 UTC
           Case{"standard offset in summer, after", summer_standard, "20240331T023000", 1711848600},
       }) {
    SCOPED_TRACE(c.what);
    const IcsZoneTable zones = read_ics_zones(unfold_ics_lines(c.zone));
    ASSERT_TRUE(zones.contains("Zone"));
    EXPECT_EQ(read(c.value, "TZID=Zone", &zones), c.instant) << c.value;
  }
  // The offset itself, as the recurrence code asks for it.
  const IcsZone& east = read_ics_zones(unfold_ics_lines(NEW_YORK_ZONE)).at("Custom East");
  EXPECT_EQ(zone_offset_at(east, 2024, *civil_to_unix(2024, 3, 10, 2, 30, 0)), -18000);
  EXPECT_EQ(zone_offset_at(east, 2024, *civil_to_unix(2024, 3, 10, 3, 0, 0)), -14400);
}

// The same in the system's zones: a named one, the zone of floating times,
// and the zone the TZ variable gives the process.
TEST(IcsTimeTest, ATimeInTheGapOfASystemZoneReadsWithTheOffsetBeforeIt) {
  const IcsZoneTable none;
  OutsideZones outside("America/Los_Angeles");
  // 2024-03-10 02:30 in New York: 07:30 UTC; in Los Angeles: 10:30 UTC.
  EXPECT_EQ(read("20240310T023000", "TZID=America/New_York", &none, &outside), 1710055800);
  EXPECT_EQ(read("20240310T020000", "TZID=America/New_York", &none, &outside), 1710054000);
  EXPECT_EQ(read("20240310T023000", "", &none, &outside), 1710055800 + 3 * 3600);
  // Europe/Berlin, 2024-03-31 02:30: 01:30 UTC.
  EXPECT_EQ(read("20240331T023000", "TZID=Europe/Berlin", &none, &outside), 1711848600);
  // The repeated hour in autumn still reads as its first pass.
  EXPECT_EQ(read("20241103T013000", "TZID=America/New_York", &none, &outside), 1730611800);

  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", "America/New_York", 1);
  OutsideZones system;
  const auto floating = read("20240310T023000", "", &none, &system);
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  EXPECT_EQ(floating, 1710055800);
}

// A TZID the feed does not define goes to the system's zone database; a
// floating time is local; only an unknown name reads as UTC.
TEST(IcsTimeTest, UndefinedZonesResolveThroughTheSystemDatabase) {
  OutsideZones outside("America/New_York");
  const IcsZoneTable none;
  // 2024-07-02 09:00 in New York (EDT, -4) is 13:00 UTC.
  EXPECT_EQ(read("20240702T090000", "TZID=America/New_York", &none, &outside), 1719925200);
  // A Windows zone name ICU maps.
  EXPECT_EQ(read("20240702T090000", "TZID=Eastern Standard Time", &none, &outside), 1719925200);
  // Asia/Kolkata, +05:30.
  EXPECT_EQ(read("20240702T090000", "TZID=Asia/Kolkata", &none, &outside), 1719891000);
  // Floating: the local zone (New York here).
  EXPECT_EQ(read("20240702T090000", "", &none, &outside), 1719925200);
  // Unknown names: the reading as UTC.
  EXPECT_EQ(read("20240702T090000", "TZID=Nowhere/Atlantis", &none, &outside), 1719910800);
  OutsideZones kolkata("Asia/Kolkata");
  EXPECT_EQ(read("20240702T090000", "", &none, &kolkata), 1719891000);
}

}  // namespace
}  // namespace tavik::integrations
