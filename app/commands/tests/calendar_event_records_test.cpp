// The calendar cache's events and their attendees as JSON text holds them:
// which members are required, which default, and how short arrays fail.

#include "tavik/commands/calendar_event_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_outcome.h"

namespace tavik::commands {
namespace {

using test::outcome;

// Hides the reader, so a test can go from text to result in one expression. The text must hold the
// list, brackets included.
json::Result<std::vector<CalendarEvent>> events(std::string_view text) {
  json::Reader reader(text);
  return deserialize_calendar_event(reader);
}

json::Result<std::vector<CalendarAttendee>> attendees(std::string_view text) {
  json::Reader reader(text);
  return deserialize_calendar_attendee(reader);
}

// The smallest event that reads: the six required members and nothing else. Its times are -60 and
// 0, which shows that a moment before the epoch and zero itself are real values.
const std::string EVENT = R"({"id":"e1","subscription_id":"c1","subscription_name":"Work","title":"Standup",)"
                          R"("start_unix_seconds":-60,"end_unix_seconds":0})";

TEST(CalendarEvents, AbsentDefaultedMembersAreEmpty) {
  const auto read = events("[" + EVENT + "]");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->size(), 1u);
  // The initialisers follow the array form's order: id, uid, subscription id, name, color and tag,
  // title, start, end, attendees, location, description. Absent text is "" for uid and color, but
  // nullopt for tag, location and description.
  EXPECT_EQ(read->at(0), (CalendarEvent{"e1", "", "c1", "Work", "", std::nullopt, "Standup", -60, 0, {}, std::nullopt,
                                        std::nullopt}));
}

// The first event lists its known members in reverse, so order cannot matter, and has two unknown
// ones, of which `color` holds nested values that must be skipped whole. The second uses the array
// form.
TEST(CalendarEvents, ReadEveryMemberAndSkipUnknownOnes) {
  const auto read = events(
      R"([{"description":"d","location":"Room 1","attendees":[{"display_name":"Ana","email":"a@x"},[null,null],{}],)"
      R"("end_unix_seconds":9,"start_unix_seconds":1,"title":"T","subscription_tag_id":"tag","subscription_color":"#fff",)"
      R"("subscription_name":"W","subscription_id":"c","uid":"u@feed","id":"e","color":[1,{"x":2}],"etag":"abc"},)"
      R"(["e2","","c","W","",null,"T2",1,2]])");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->size(), 2u);
  // `[null,null]` and `{}` read as the same attendee.
  EXPECT_EQ(read->at(0), (CalendarEvent{"e", "u@feed", "c", "W", "#fff", "tag", "T", 1, 9,
                                        {{"Ana", "a@x"}, {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}},
                                        "Room 1", "d"}));
  // Nine elements are enough, since attendees, location and description come last and default when
  // the array ends early.
  EXPECT_EQ(read->at(1), (CalendarEvent{"e2", "", "c", "W", "", std::nullopt, "T2", 1, 2, {}, std::nullopt,
                                        std::nullopt}));
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Case {
  std::string name;
  std::string input;
  std::string error;
};

class CalendarEventErrors : public ::testing::TestWithParam<Case> {};

TEST_P(CalendarEventErrors, AreWordedExactly) { EXPECT_EQ(outcome(events(GetParam().input)), GetParam().error); }

// For short arrays the reported length is the index of the first required element that is missing,
// not the number given. `["e"]` reports 2: uid at index 1 defaults, and subscription_id at index 2
// cannot. Four elements report 6, as color and tag default and title at index 6 is missing.
// StartPastI64 and UidTwice lack required members too, but the bad member is met first and is the
// one reported.
INSTANTIATE_TEST_SUITE_P(
    CalendarEvents, CalendarEventErrors,
    ::testing::Values(
        Case{"NoTitleNoTimes", R"([{"id":"e","subscription_id":"c","subscription_name":"W"}])", "missing field `title`"},
        Case{"FractionalStart",
             R"([{"id":"e","subscription_id":"c","subscription_name":"W","title":"T","start_unix_seconds":1.5,"end_unix_seconds":2}])",
             "invalid type: floating point `1.5`, expected i64"},
        Case{"StartPastI64",
             R"([{"id":"e","subscription_id":"c","subscription_name":"W","title":"T","start_unix_seconds":9223372036854775808}])",
             "invalid value: integer `9223372036854775808`, expected i64"},
        Case{"UidTwice", R"([{"id":"e","uid":"a","uid":"b"}])", "duplicate field `uid`"},
        Case{"NullList", "null", "invalid type: null, expected a sequence"},
        Case{"NullAttendees", R"([{"id":"e","attendees":null}])", "invalid type: null, expected a sequence"},
        Case{"ElementNotARecord", R"([5])", "invalid type: integer `5`, expected struct CalendarEvent"},
        Case{"OneElementArray", R"([["e"]])", "invalid length 2, expected struct CalendarEvent with 12 elements"},
        Case{"EmptyArray", R"([[]])", "invalid length 0, expected struct CalendarEvent with 12 elements"},
        Case{"ThreeElementArray", R"([["e","u","c"]])", "invalid length 3, expected struct CalendarEvent with 12 elements"},
        Case{"FourElementArray", R"([["e","u","c","W"]])",
             "invalid length 6, expected struct CalendarEvent with 12 elements"},
        Case{"SixElementArray", R"([["e","u","c","W","",null]])",
             "invalid length 6, expected struct CalendarEvent with 12 elements"},
        Case{"SevenElementArray", R"([["e","u","c","W","",null,"T"]])",
             "invalid length 7, expected struct CalendarEvent with 12 elements"},
        Case{"EightElementArray", R"([["e","u","c","W","",null,"T",1]])",
             "invalid length 8, expected struct CalendarEvent with 12 elements"},
        Case{"ThirteenElementArray", R"([["e","u","c","W","",null,"T",1,2,[],null,null,0]])", "trailing characters"}),
    [](const auto& info) { return info.param.name; });

// An object may leave out either member, but the array form must hold both elements, with null for
// an absent one. So `{}` reads while `[]` fails, and no default fills the gap as it does for an
// event's uid.
TEST(CalendarAttendees, BothMembersAreOptionalButStandInTheArrayForm) {
  EXPECT_EQ(attendees("[{}]"), (std::vector<CalendarAttendee>{{std::nullopt, std::nullopt}}));
  EXPECT_EQ(attendees("[[null,null]]"), (std::vector<CalendarAttendee>{{std::nullopt, std::nullopt}}));
  EXPECT_EQ(attendees(R"([["Ana","a@x"]])"), (std::vector<CalendarAttendee>{{"Ana", "a@x"}}));
  EXPECT_EQ(outcome(attendees(R"([["Ana"]])")), "invalid length 1, expected struct CalendarAttendee with 2 elements");
  EXPECT_EQ(outcome(attendees("[[]]")), "invalid length 0, expected struct CalendarAttendee with 2 elements");
  // A bare name in the list does not count as an attendee.
  EXPECT_EQ(outcome(attendees(R"(["Ana"])")), "invalid type: string \"Ana\", expected struct CalendarAttendee");
  EXPECT_EQ(outcome(attendees(R"([{"email":5}])")), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(outcome(attendees("null")), "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace tavik::commands
