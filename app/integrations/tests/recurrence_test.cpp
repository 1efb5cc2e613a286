// Recurrence expansion against dates worked out from RFC 5545: the
// examples of its RRULE section with the dates it lists, the rules calendar
// programs write, series begun long ago, zones switching to and from
// daylight time, and values a feed controls pushed to their limits.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tavik/integrations/calendar/ics_feed.h"

namespace tavik::integrations::recurrence_expansion_test {
namespace {

constexpr std::int64_t DAY = 86400;

// The UTC instant of "YYYYMMDD" or "YYYYMMDDTHHMMSS", by the C library.
std::int64_t utc(std::string_view text) {
  const auto number = [&](std::size_t at, std::size_t width) { return std::stoi(std::string(text.substr(at, width))); };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(4, 2) - 1;
  tm.tm_mday = number(6, 2);
  if (text.size() >= 15) {
    tm.tm_hour = number(9, 2);
    tm.tm_min = number(11, 2);
    tm.tm_sec = number(13, 2);
  }
  return timegm(&tm);
}

vault::CalendarSubscription subscription() {
  vault::CalendarSubscription s;
  s.id = "sub-1";
  s.name = "Work";
  return s;
}

std::vector<std::int64_t> expand(std::string_view event_lines, std::int64_t now, std::int64_t horizon,
                                 std::string_view zones = "") {
  const std::string feed = "BEGIN:VCALENDAR\nVERSION:2.0\n" + std::string(zones) + "BEGIN:VEVENT\nUID:r1\n" +
                           std::string(event_lines) + "END:VEVENT\nEND:VCALENDAR\n";
  const IcsFeed parsed =
      parse_ics_feed(feed, subscription(), {.now = now, .horizon = horizon, .outside = nullptr, .max_occurrences = 5000});
  std::vector<std::int64_t> starts;
  for (const auto& event : parsed.events) starts.push_back(event.start_unix_seconds);
  return starts;
}

struct RuleCase {
  std::string_view name;
  std::string dtstart;  // UTC, "YYYYMMDDTHHMMSS"
  std::string rule;
  std::vector<std::string> dates;  // "YYYYMMDD" at the start's time of day
  // The window: from a day before `now` (the start when empty) up to
  // `horizon` (the last listed date when empty: a rule without end).
  std::string now{};
  std::string horizon{};
  std::string extra{};
};

// Every day from `first` to `last` (both "YYYYMMDD"), `step` days apart.
std::vector<std::string> every(std::string_view first, std::string_view last, int step = 1) {
  std::vector<std::string> out;
  char text[16];
  for (std::int64_t t = utc(first); t <= utc(last); t += step * DAY) {
    const std::time_t at = t;
    std::strftime(text, sizeof text, "%Y%m%d", std::gmtime(&at));
    out.emplace_back(text);
  }
  return out;
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RecurrenceRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RecurrenceRuleTest, GivesTheDatesTheFormatDefines) {
  const RuleCase& c = GetParam();
  const std::string time = c.dtstart.substr(8);
  std::vector<std::int64_t> expected;
  for (const auto& date : c.dates) expected.push_back(utc(date + time));
  const std::int64_t now = c.now.empty() ? utc(c.dtstart) : utc(c.now);
  const std::int64_t horizon = !c.horizon.empty() ? utc(c.horizon) : expected.empty() ? now : expected.back();
  const std::string lines = "DTSTART:" + c.dtstart + "Z\nRRULE:" + c.rule + "\n" + c.extra;
  EXPECT_EQ(expand(lines, now, horizon), expected);
}

// RFC 5545, section 3.8.5.3: each example's rule with the dates it lists,
// read in UTC (its UNTIL values are UTC too). Rules without an end are
// cut at the last listed date; the others run on to show nothing follows.
INSTANTIATE_TEST_SUITE_P(
    FormatExamples, RecurrenceRuleTest,
    ::testing::Values(
        RuleCase{"daily_count_10", "19970902T090000", "FREQ=DAILY;COUNT=10", every("19970902", "19970911"), "",
                 "20000101"},
        RuleCase{"daily_until", "19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000Z", every("19970902", "19971223"),
                 "", "20000101"},
        RuleCase{"every_other_day", "19970902T090000", "FREQ=DAILY;INTERVAL=2", every("19970902", "19971024", 2)},
        RuleCase{"every_10_days_5_times", "19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5",
                 {"19970902", "19970912", "19970922", "19971002", "19971012"}, "", "20000101"},
        RuleCase{"january_for_3_years_yearly", "19980101T090000",
                 "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA",
                 join({every("19980101", "19980131"), every("19990101", "19990131"), every("20000101", "20000131")}),
                 "", "20050101"},
        RuleCase{"january_for_3_years_daily", "19980101T090000", "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1",
                 join({every("19980101", "19980131"), every("19990101", "19990131"), every("20000101", "20000131")}),
                 "", "20050101"},
        RuleCase{"weekly_count_10", "19970902T090000", "FREQ=WEEKLY;COUNT=10", every("19970902", "19971104", 7), "",
                 "20000101"},
        RuleCase{"weekly_until", "19970902T090000", "FREQ=WEEKLY;UNTIL=19971224T000000Z",
                 every("19970902", "19971223", 7), "", "20000101"},
        RuleCase{"every_other_week", "19970902T090000", "FREQ=WEEKLY;INTERVAL=2;WKST=SU",
                 every("19970902", "19980217", 14)},
        RuleCase{"tuesday_thursday_until", "19970902T090000", "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH",
                 {"19970902", "19970904", "19970909", "19970911", "19970916", "19970918", "19970923", "19970925",
                  "19970930", "19971002"},
                 "", "20000101"},
        RuleCase{"tuesday_thursday_count", "19970902T090000", "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH",
                 {"19970902", "19970904", "19970909", "19970911", "19970916", "19970918", "19970923", "19970925",
                  "19970930", "19971002"},
                 "", "20000101"},
        RuleCase{"mo_we_fr_every_other_week", "19970901T090000",
                 "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR",
                 {"19970901", "19970903", "19970905", "19970915", "19970917", "19970919", "19970929", "19971001",
                  "19971003", "19971013", "19971015", "19971017", "19971027", "19971029", "19971031", "19971110",
                  "19971112", "19971114", "19971124", "19971126", "19971128", "19971208", "19971210", "19971212",
                  "19971222"},
                 "", "20000101"},
        RuleCase{"tu_th_every_other_week_count", "19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH",
                 {"19970902", "19970904", "19970916", "19970918", "19970930", "19971002", "19971014", "19971016"}, "",
                 "20000101"},
        RuleCase{"first_friday_count", "19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
                 {"19970905", "19971003", "19971107", "19971205", "19980102", "19980206", "19980306", "19980403",
                  "19980501", "19980605"},
                 "", "20000101"},
        RuleCase{"first_friday_until", "19970905T090000", "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR",
                 {"19970905", "19971003", "19971107", "19971205"}, "", "20000101"},
        RuleCase{"first_and_last_sunday_every_other_month", "19970907T090000",
                 "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU",
                 {"19970907", "19970928", "19971102", "19971130", "19980104", "19980125", "19980301", "19980329",
                  "19980503", "19980531"},
                 "", "20000101"},
        RuleCase{"second_to_last_monday", "19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
                 {"19970922", "19971020", "19971117", "19971222", "19980119", "19980216"}, "", "20000101"},
        RuleCase{"third_to_last_day", "19970928T090000", "FREQ=MONTHLY;BYMONTHDAY=-3",
                 {"19970928", "19971029", "19971128", "19971229", "19980129", "19980226"}},
        RuleCase{"second_and_fifteenth", "19970902T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15",
                 {"19970902", "19970915", "19971002", "19971015", "19971102", "19971115", "19971202", "19971215",
                  "19980102", "19980115"},
                 "", "20000101"},
        RuleCase{"first_and_last_day", "19970930T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1",
                 {"19970930", "19971001", "19971031", "19971101", "19971130", "19971201", "19971231", "19980101",
                  "19980131", "19980201"},
                 "", "20000101"},
        RuleCase{"every_18_months", "19970910T090000", "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15",
                 join({every("19970910", "19970915"), every("19990310", "19990313")}), "", "20050101"},
        RuleCase{"tuesdays_every_other_month", "19970902T090000", "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU",
                 join({every("19970902", "19970930", 7), every("19971104", "19971125", 7),
                       every("19980106", "19980127", 7), every("19980303", "19980331", 7)})},
        RuleCase{"june_and_july", "19970610T090000", "FREQ=YEARLY;COUNT=10;BYMONTH=6,7",
                 {"19970610", "19970710", "19980610", "19980710", "19990610", "19990710", "20000610", "20000710",
                  "20010610", "20010710"},
                 "", "20100101"},
        RuleCase{"every_other_year_first_quarter", "19970310T090000", "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3",
                 {"19970310", "19990110", "19990210", "19990310", "20010110", "20010210", "20010310", "20030110",
                  "20030210", "20030310"},
                 "", "20100101"},
        RuleCase{"every_third_year_by_year_day", "19970101T090000", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200",
                 {"19970101", "19970410", "19970719", "20000101", "20000409", "20000718", "20030101", "20030410",
                  "20030719", "20060101"},
                 "", "20100101"},
        RuleCase{"twentieth_monday", "19970519T090000", "FREQ=YEARLY;BYDAY=20MO", {"19970519", "19980518", "19990517"}},
        RuleCase{"monday_of_week_20", "19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
                 {"19970512", "19980511", "19990517"}},
        RuleCase{"thursdays_in_march", "19970313T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=TH",
                 {"19970313", "19970320", "19970327", "19980305", "19980312", "19980319", "19980326", "19990304",
                  "19990311", "19990318", "19990325"}},
        RuleCase{"summer_thursdays", "19970605T090000", "FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8",
                 join({every("19970605", "19970828", 7), every("19980604", "19980827", 7)})},
        // The start is the first occurrence whatever the rule says: the
        // example takes it out with EXDATE.
        RuleCase{"friday_the_13th", "19970902T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
                 {"19980213", "19980313", "19981113", "19990813", "20001013"}, "", "", "EXDATE:19970902T090000Z\n"},
        RuleCase{"saturday_after_first_sunday", "19970913T090000", "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13",
                 {"19970913", "19971011", "19971108", "19971213", "19980110", "19980207", "19980307", "19980411",
                  "19980509", "19980613"}},
        RuleCase{"election_day", "19961105T090000", "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
                 {"19961105", "20001107", "20041102"}},
        RuleCase{"third_of_tu_we_th", "19970904T090000", "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
                 {"19970904", "19971007", "19971106"}, "", "20000101"},
        RuleCase{"second_to_last_weekday", "19970929T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
                 {"19970929", "19971030", "19971127", "19971230", "19980129", "19980226", "19980330"}},
        RuleCase{"week_start_monday", "19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
                 {"19970805", "19970810", "19970819", "19970824"}, "", "20000101"},
        RuleCase{"week_start_sunday", "19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
                 {"19970805", "19970817", "19970819", "19970831"}, "", "20000101"},
        RuleCase{"february_30th_ignored", "20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
                 {"20070115", "20070130", "20070215", "20070315", "20070330"}, "", "20100101"},
        // HOURLY is not expanded: the event stands once.
        RuleCase{"hourly_stands_once", "19970902T090000", "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000Z",
                 {"19970902"}, "", "20000101"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rules calendar programs write, in the 60-day window from the 1st of
// a month; dates worked out by hand from the calendar.
INSTANTIATE_TEST_SUITE_P(
    CalendarPrograms, RecurrenceRuleTest,
    ::testing::Values(
        // June 27th 2024 is June's second-to-last weekday; then July 30th
        // and August 29th (the window ends on August 30th at midnight).
        RuleCase{"second_to_last_weekday_in_60_days", "20240627T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
                 {"20240730", "20240829"}, "20240701", "20240830"},
        RuleCase{"friday_the_13th_only", "20231013T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13", {"20240913"},
                 "20240901", "20241031"},
        RuleCase{"first_sunday_of_april_only", "20240407T090000", "FREQ=MONTHLY;BYMONTH=4;BYDAY=1SU", {"20250406"},
                 "20250401", "20250531"},
        RuleCase{"fourth_thursday_of_november", "20231123T090000", "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH", {"20241128"},
                 "20241101", "20241231"},
        RuleCase{"last_thursday_of_november", "20231130T090000", "FREQ=YEARLY;BYMONTH=11;BYDAY=-1TH", {"20241128"},
                 "20241101", "20241231"},
        RuleCase{"summer_thursdays_nine", "20240606T090000", "FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8",
                 every("20240704", "20240829", 7), "20240701", "20240830"},
        RuleCase{"workdays_skip_the_weekend", "20240701T090000", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=7",
                 {"20240701", "20240702", "20240703", "20240704", "20240705", "20240708", "20240709"}, "20240701",
                 "20240830"},
        RuleCase{"names_in_any_case", "20240701T090000", "freq=weekly;byday=mo,we;count=3",
                 {"20240701", "20240703", "20240708"}, "20240701", "20240830"}),
    [](const auto& info) { return std::string(info.param.name); });

// Series begun long before the window reach it without walking every
// period, and COUNT still counts the periods passed over.
INSTANTIATE_TEST_SUITE_P(
    OldSeries, RecurrenceRuleTest,
    ::testing::Values(
        RuleCase{"daily_from_2019", "20190101T090000", "FREQ=DAILY", every("20240630", "20240829"), "20240701",
                 "20240830"},
        RuleCase{"daily_count_used_up", "20190101T090000", "FREQ=DAILY;COUNT=100", {}, "20240701", "20240830"},
        // Day 181 of 2024 is June 29th: every third day from January 1st.
        RuleCase{"every_third_day", "20240101T090000", "FREQ=DAILY;INTERVAL=3", every("20240702", "20240829", 3),
                 "20240701", "20240830"},
        // June 30th 2024 begins the 1278th week (Sundays) since January 2nd
        // 2000, an even one: the series' weeks.
        RuleCase{"fortnightly_since_2000", "20000104T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=SU",
                 {"20240702", "20240704", "20240716", "20240718", "20240730", "20240801", "20240813", "20240815",
                  "20240827", "20240829"},
                 "20240701", "20240830"},
        // May 6th is the first of ten Mondays; June 24th the eighth.
        RuleCase{"weekly_count_across_the_skipped_weeks", "20240506T090000", "FREQ=WEEKLY;COUNT=10",
                 {"20240701", "20240708"}, "20240628", "20240830"},
        RuleCase{"weekly_two_days_count_across_the_skipped_weeks", "20240508T090000", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=17",
                 {"20240701", "20240703"}, "20240628", "20240830"},
        // January 2010's last weekday is the 1st occurrence, July 2024's
        // the 175th.
        RuleCase{"last_weekday_count_reaches_july", "20100129T090000",
                 "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=175", {"20240731"}, "20240701", "20240830"},
        RuleCase{"last_weekday_count_ends_in_june", "20100129T090000",
                 "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=174", {}, "20240701", "20240830"},
        // ISO week 27 begins on July 2nd 1990 and July 1st 2024, the 35th.
        RuleCase{"week_27_since_1990", "19900702T090000", "FREQ=YEARLY;BYWEEKNO=27;BYDAY=MO;COUNT=35", {"20240701"},
                 "20240701", "20240830"},
        RuleCase{"week_27_count_ends_2023", "19900702T090000", "FREQ=YEARLY;BYWEEKNO=27;BYDAY=MO;COUNT=34", {},
                 "20240701", "20240830"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values a feed controls, at their limits: nothing overflows (the UBSan
// build of these tests aborts on any signed overflow) and each gives the
// meetings its rule means.
INSTANTIATE_TEST_SUITE_P(
    HostileValues, RecurrenceRuleTest,
    ::testing::Values(
        // The second occurrence lies 2^57 days on: only the start is left.
        RuleCase{"daily_interval_2_pow_57_plus_5", "20240701T090000", "FREQ=DAILY;INTERVAL=144115188075855877",
                 {"20240701"}, "20240701", "20240830"},
        RuleCase{"weekly_interval_max", "20240701T090000", "FREQ=WEEKLY;INTERVAL=9223372036854775807", {"20240701"},
                 "20240701", "20240830"},
        RuleCase{"monthly_interval_max", "20240701T090000", "FREQ=MONTHLY;INTERVAL=9223372036854775807;BYDAY=MO",
                 every("20240701", "20240729", 7), "20240701", "20240830"},
        RuleCase{"yearly_interval_max", "20240701T090000", "FREQ=YEARLY;INTERVAL=9223372036854775807", {"20240701"},
                 "20240701", "20240830"},
        RuleCase{"old_series_interval_max", "20000101T090000", "FREQ=DAILY;INTERVAL=9223372036854775807", {},
                 "20240701", "20240830"},
        RuleCase{"count_max", "20190101T090000", "FREQ=DAILY;COUNT=9223372036854775807", every("20240630", "20240829"),
                 "20240701", "20240830"},
        // Ordinals out of range are left out like entries that do not
        // read; with none left the rule goes by its start's day.
        RuleCase{"byday_ordinals_out_of_range", "20240701T090000",
                 "FREQ=MONTHLY;BYDAY=-9223372036854775808MO,7905747460161236408SU,0TU", {"20240701", "20240801"},
                 "20240701", "20240830"},
        // A BY-part with no value in its range makes the rule unreadable:
        // the event stands once.
        RuleCase{"bysetpos_out_of_range", "20240701T090000", "FREQ=DAILY;BYSETPOS=-9223372036854775808", {"20240701"},
                 "20240701", "20240830"},
        RuleCase{"bymonthday_beyond_64_bits", "20240701T090000", "FREQ=MONTHLY;BYMONTHDAY=99999999999999999999",
                 {"20240701"}, "20240701", "20240830"},
        // An hour of 99 runs into the fifth day: every day at 03:00 from
        // January 5th, none lost at the window's start. (The dates are
        // listed as the days whose 99th hour each occurrence is.)
        RuleCase{"hour_99", "20240101T990000", "FREQ=DAILY", every("20240626", "20240825"), "20240701", "20240830"},
        RuleCase{"year_minus_999", "-9990701T090000", "FREQ=YEARLY;BYMONTH=7;BYDAY=1MO", {"20240701"}, "20240701",
                 "20240830"}),
    [](const auto& info) { return std::string(info.param.name); });

// BYHOUR, BYMINUTE and BYSECOND give each occurrence day its times, the
// start's own hour, minute or second where a part is left out; BYSETPOS
// picks among all of a period's times; COUNT counts each time.
struct TimeCase {
  std::string_view name;
  std::string lines;  // DTSTART and RRULE
  std::vector<std::string> starts;  // UTC, "YYYYMMDDTHHMMSS"
  std::string now = "20240701";
  std::string horizon = "20240830";
};

// "HHMMSS" on each day from `first` to `last` (both "YYYYMMDD"), for each
// hour and minute given, in time order.
std::vector<std::string> times_each_day(std::string_view first, std::string_view last, std::vector<int> hours,
                                        std::vector<int> minutes) {
  std::vector<std::string> out;
  for (const std::string& day : every(first, last)) {
    for (const int hour : hours) {
      for (const int minute : minutes) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d%02d00", hour, minute);
        out.push_back(day + "T" + text);
      }
    }
  }
  return out;
}

TEST(RecurrenceTest, ByHourByMinuteAndBySecondGiveEachDayItsTimes) {
  const std::string east =
      "BEGIN:VTIMEZONE\nTZID:East\nBEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:19700308T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\nBEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n"
      "DTSTART:19701101T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n";
  const TimeCase cases[] = {
      {"four_a_day", "DTSTART:20240701T090000Z\nRRULE:FREQ=DAILY;BYHOUR=9,14;BYMINUTE=0,30;COUNT=8\n",
       times_each_day("20240701", "20240702", {9, 14}, {0, 30})},
      // RFC 5545's "every 20 minutes from 9:00 AM to 4:40 PM every day".
      {"every_20_minutes_from_9_to_16_40",
       "DTSTART:19970902T090000Z\nRRULE:FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40\n",
       times_each_day("19970902", "19970903", {9, 10, 11, 12, 13, 14, 15, 16}, {0, 20, 40}), "19970902",
       "19970904"},
      {"seconds", "DTSTART:20240701T090000Z\nRRULE:FREQ=DAILY;BYSECOND=0,30;COUNT=4\n",
       {"20240701T090000", "20240701T090030", "20240702T090000", "20240702T090030"}},
      // The start counts first though the rule does not name it.
      {"start_hour_kept", "DTSTART:20240701T090000Z\nRRULE:FREQ=DAILY;BYMINUTE=15,45;COUNT=4\n",
       {"20240701T090000", "20240701T091500", "20240701T094500", "20240702T091500"}},
      {"none_before_the_start", "DTSTART:20240701T120000Z\nRRULE:FREQ=DAILY;BYHOUR=9,14;COUNT=3\n",
       {"20240701T120000", "20240701T140000", "20240702T090000"}},
      {"weekly_days_and_hours", "DTSTART:20240702T080000Z\nRRULE:FREQ=WEEKLY;BYDAY=TU,TH;BYHOUR=8,16;COUNT=5\n",
       {"20240702T080000", "20240702T160000", "20240704T080000", "20240704T160000", "20240709T080000"}},
      {"setpos_last_time", "DTSTART:20240701T170000Z\nRRULE:FREQ=DAILY;BYHOUR=9,12,17;BYSETPOS=-1;COUNT=3\n",
       {"20240701T170000", "20240702T170000", "20240703T170000"}},
      {"setpos_first_and_last_of_the_month",
       "DTSTART:20240701T090000Z\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1,15;BYHOUR=9,14;BYSETPOS=1,-1;COUNT=4\n",
       {"20240701T090000", "20240715T140000", "20240801T090000", "20240815T140000"}, "20240701", "20241231"},
      // Series begun before the window count every time of the days
      // passed over.
      {"count_across_skipped_days", "DTSTART:20240601T090000Z\nRRULE:FREQ=DAILY;BYHOUR=9,14;COUNT=63\n",
       {"20240630T090000", "20240630T140000", "20240701T090000", "20240701T140000", "20240702T090000"}},
      {"count_across_skipped_months",
       "DTSTART:20240101T090000Z\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1,15;BYHOUR=9,14;COUNT=27\n",
       {"20240701T090000", "20240701T140000", "20240715T090000"}},
      {"count_across_skipped_months_setpos",
       "DTSTART:20240101T090000Z\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1,15;BYHOUR=9,14;BYSETPOS=1,-1;COUNT=13\n",
       {"20240701T090000"}},
      {"midnight_hour", "DTSTART:20240701T000000Z\nRRULE:FREQ=DAILY;BYHOUR=0;COUNT=2\n",
       {"20240701T000000", "20240702T000000"}},
      // Values outside a part's range are left out; a part with none in
      // range leaves the event standing once.
      {"hour_out_of_range_left_out", "DTSTART:20240701T090000Z\nRRULE:FREQ=DAILY;BYHOUR=9,24;COUNT=2\n",
       {"20240701T090000", "20240702T090000"}},
      {"hour_24_only", "DTSTART:20240701T090000Z\nRRULE:FREQ=DAILY;BYHOUR=24\n", {"20240701T090000"}},
      {"minute_60_only", "DTSTART:20240701T090000Z\nRRULE:FREQ=DAILY;BYMINUTE=60\n", {"20240701T090000"}},
      {"second_61_only", "DTSTART:20240701T090000Z\nRRULE:FREQ=DAILY;BYSECOND=61\n", {"20240701T090000"}},
      // A date has no time of day: the parts are ignored.
      {"all_day_ignores_times", "DTSTART;VALUE=DATE:20240701\nRRULE:FREQ=DAILY;BYHOUR=9,14;COUNT=2\n",
       {"20240701T000000", "20240702T000000"}},
      // Each time in its own day's offset: 09:00 and 17:00 EDT, then EST.
      {"zoned_times_follow_the_switch", "DTSTART;TZID=East:20241102T090000\nRRULE:FREQ=DAILY;BYHOUR=9,17;COUNT=4\n",
       {"20241102T130000", "20241102T210000", "20241103T140000", "20241103T220000"}, "20241102", "20241201"},
  };
  for (const TimeCase& c : cases) {
    std::vector<std::int64_t> expected;
    for (const std::string& start : c.starts) expected.push_back(utc(start));
    EXPECT_EQ(expand(c.lines, utc(c.now), utc(c.horizon), east), expected) << c.name;
  }
}

// Every second of every day is more than a feed may hold in its window:
// it is flagged, and counting the seconds of years passed over is quick.
TEST(RecurrenceTest, EverySecondOfEveryDayFillsTheCap) {
  std::string all_hours;
  std::string all_minutes;
  for (int i = 0; i < 60; ++i) {
    if (i < 24) all_hours += (i ? "," : "") + std::to_string(i);
    all_minutes += (i ? "," : "") + std::to_string(i);
  }
  const std::string rule = "BYHOUR=" + all_hours + ";BYMINUTE=" + all_minutes + ";BYSECOND=" + all_minutes;
  const auto parsed = [&](std::string_view dtstart, std::string_view freq) {
    const std::string feed = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:r1\nDTSTART:" + std::string(dtstart) +
                             "\nRRULE:" + std::string(freq) + rule + "\nEND:VEVENT\nEND:VCALENDAR\n";
    return parse_ics_feed(feed, subscription(), {.now = utc("20240701"), .horizon = utc("20240830"), .max_occurrences = 5000});
  };
  const IcsFeed daily = parsed("20240701T000000Z", "FREQ=DAILY;");
  EXPECT_TRUE(daily.too_many_occurrences);
  ASSERT_EQ(daily.events.size(), 5000u);
  EXPECT_EQ(daily.events.back().start_unix_seconds, utc("20240701T000000") + 4999);
  // 86,400 a day from 1990 on passes this COUNT long before the window.
  const IcsFeed counted = parsed("19900101T000000Z", "FREQ=MONTHLY;BYMONTHDAY=1,2;COUNT=10000000;");
  EXPECT_FALSE(counted.too_many_occurrences);
  EXPECT_TRUE(counted.events.empty());
}

// The hour-99 case's times: 03:00 UTC, as the 99th hour of January 1st.
TEST(RecurrenceTest, AnHourOf99KeepsItsTimeOfDay) {
  const auto starts = expand("DTSTART:20240101T990000Z\nRRULE:FREQ=DAILY\n", utc("20240701"), utc("20240703"));
  EXPECT_EQ(starts, (std::vector<std::int64_t>{utc("20240630T030000"), utc("20240701T030000"),
                                               utc("20240702T030000")}));
}

// Local time 99 hours behind UTC: local days from June 26th reach the
// window (June 30th 12:00 UTC) and local August 25th ends it.
TEST(RecurrenceTest, AnOffsetOfMinus99HoursLosesNoOccurrence) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:Far\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:-9900\nTZOFFSETTO:-9900\n"
      "END:STANDARD\nEND:VTIMEZONE\n";
  const auto starts =
      expand("DTSTART;TZID=Far:20240101T090000\nRRULE:FREQ=DAILY\n", utc("20240701"), utc("20240830"), zone);
  ASSERT_EQ(starts.size(), 61u);
  EXPECT_EQ(starts.front(), utc("20240630T120000"));
  EXPECT_EQ(starts.back(), utc("20240829T120000"));
}

// RDATE adds occurrences beside the rule and without one; EXDATE removes
// them as it removes the rule's.
TEST(RecurrenceTest, RdatesJoinTheSetAndExdatesLeaveIt) {
  const std::int64_t now = utc("20240701");
  EXPECT_EQ(expand("DTSTART:20240701T090000Z\nRRULE:FREQ=WEEKLY;COUNT=2\nRDATE:20240703T150000Z,20240708T090000Z\n"
                   "RDATE;VALUE=PERIOD:20240710T120000Z/PT1H\nEXDATE:20240710T120000Z\n",
                   now, utc("20240830")),
            (std::vector<std::int64_t>{utc("20240701T090000"), utc("20240703T150000"), utc("20240708T090000")}));
  EXPECT_EQ(expand("DTSTART:20240701T090000Z\nRDATE;VALUE=DATE-TIME:20240702T100000Z\nEXDATE:20240701T090000Z\n", now,
                   utc("20240830")),
            (std::vector<std::int64_t>{utc("20240702T100000")}));
}

// Local time follows each zone's own switch: a New York-style zone (second
// Sunday of March, first of November, at 02:00) and a Central European one
// (last Sundays of March and October), both written in the feed.
TEST(RecurrenceTest, ZonedSeriesFollowEachZonesDaylightSwitch) {
  const std::string zones =
      "BEGIN:VTIMEZONE\nTZID:East\nBEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:19700308T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\nBEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n"
      "DTSTART:19701101T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTIMEZONE\nTZID:Central Europe\nBEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
      "DTSTART:19810329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\nBEGIN:STANDARD\n"
      "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:19961027T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
      "END:STANDARD\nEND:VTIMEZONE\n";
  // Daily at 01:30 in New York over November 3rd 2024: the hour that
  // occurs twice counts as daylight time.
  EXPECT_EQ(expand("DTSTART;TZID=East:20241102T013000\nRRULE:FREQ=DAILY;COUNT=3\n", utc("20241102"), utc("20241201"),
                   zones),
            (std::vector<std::int64_t>{utc("20241102T053000"), utc("20241103T053000"), utc("20241104T063000")}));
  // Daily at 02:30 over March 10th 2024: the skipped hour reads with the
  // offset before the jump, 03:30 daylight time.
  EXPECT_EQ(expand("DTSTART;TZID=East:20240309T023000\nRRULE:FREQ=DAILY;COUNT=3\n", utc("20240309"), utc("20240401"),
                   zones),
            (std::vector<std::int64_t>{utc("20240309T073000"), utc("20240310T073000"), utc("20240311T063000")}));
  // Mondays at 09:00 in Central Europe over March 31st and October 27th.
  EXPECT_EQ(expand("DTSTART;TZID=Central Europe:20240325T090000\nRRULE:FREQ=WEEKLY;COUNT=2\n", utc("20240325"),
                   utc("20240501"), zones),
            (std::vector<std::int64_t>{utc("20240325T080000"), utc("20240401T070000")}));
  EXPECT_EQ(expand("DTSTART;TZID=Central Europe:20241021T090000\nRRULE:FREQ=WEEKLY;COUNT=2\n", utc("20241021"),
                   utc("20241201"), zones),
            (std::vector<std::int64_t>{utc("20241021T070000"), utc("20241028T080000")}));
}

// A zone rule's BYDAY ordinal far beyond a month names no day: the zone
// keeps its standard offset (it once wrapped to the first Sunday).
TEST(RecurrenceTest, AZoneRuleWithAHugeOrdinalHasNoDaylightTime) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:Odd\nBEGIN:DAYLIGHT\nTZOFFSETTO:-0400\nDTSTART:19700308T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=7;BYDAY=7905747460161236408SU\nEND:DAYLIGHT\nBEGIN:STANDARD\nTZOFFSETTO:-0500\n"
      "DTSTART:19701101T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n";
  EXPECT_EQ(expand("DTSTART;TZID=Odd:20240715T090000\n", utc("20240701"), utc("20240830"), zone),
            (std::vector<std::int64_t>{utc("20240715T140000")}));
}

}  // namespace
}  // namespace tavik::integrations::recurrence_expansion_test
