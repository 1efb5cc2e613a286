#include "tavik/integrations/calendar/ics_time.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(read("20240310T020000", "TZID=Custom East", &zones), 1710050400);       // 06:00 UTC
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
  const IcsZone zone{36000, 39600, TransitionRule{4, 1, 0, 10800}, TransitionRule{10, 1, 0, 7200}};
  EXPECT_EQ(zone_offset_at(zone, 2024, *civil_to_unix(2024, 1, 15, 12, 0, 0)), 39600);
  EXPECT_EQ(zone_offset_at(zone, 2024, *civil_to_unix(2024, 7, 15, 12, 0, 0)), 36000);
  EXPECT_EQ(zone_offset_at(zone, 2024, *civil_to_unix(2024, 11, 15, 12, 0, 0)), 39600);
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
