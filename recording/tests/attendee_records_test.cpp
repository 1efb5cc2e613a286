// Attendee lists, calendar links and the count-source names as command
// arguments deliver them: parsed values, exact error texts.

#include "tavik/recording/attendee_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::recording {
namespace {

// Checks how attendee lists, role names, count sources and calendar links are read from JSON
// values, down to the exact error text. Arguments of the table tests first pass through a parsing
// helper, which records a failure for malformed text and hands on a default value, so a broken
// test input shows apart from a refusal by the reader. In both tables an empty error means the row
// must read and equal its value; otherwise the read must fail with that text. The tests of single
// names call their readers directly.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

struct AttendeeCase {
  // Ends up in the test's name, so it has to be unique in its table and made of letters, digits or
  // underscores.
  std::string name;
  std::string argument;
  std::vector<Attendee> attendees;  // when it reads
  std::string error;                // empty: it reads
};

class AttendeeLists : public ::testing::TestWithParam<AttendeeCase> {};

TEST_P(AttendeeLists, ReadOrFailWithTheReadersText) {
  const auto list = deserialize_attendee_list(parsed(GetParam().argument));
  if (GetParam().error.empty()) {
    // Stops the test before a failed result is dereferenced on the next line.
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(*list, GetParam().attendees);
  } else {
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().to_string(), GetParam().error);
  }
}

// The rows fix these rules: order is kept, members outside the record are skipped, and role names
// are case-sensitive. When both members are missing, display_name is the one reported. One bad
// element fails the whole list, even after a good one, so a caller gets no partial list.
INSTANTIATE_TEST_SUITE_P(
    AttendeeRecords, AttendeeLists,
    ::testing::Values(
        AttendeeCase{"Empty", "[]", {}, ""},
        AttendeeCase{"InOrderWithExtraMembers",
                     R"([{"display_name":"Me","role":"self","email":"x@y"},{"role":"other","display_name":"Ann"}])",
                     {Attendee{"Me", AttendeeRole::Self}, Attendee{"Ann", AttendeeRole::Other}},
                     ""},
        AttendeeCase{"RoleWithCapital", R"([{"display_name":"Me","role":"Self"}])", {},
                     "unknown variant `Self`, expected `self` or `other`"},
        AttendeeCase{"UnknownRole", R"([{"display_name":"Me","role":"guest"}])", {},
                     "unknown variant `guest`, expected `self` or `other`"},
        AttendeeCase{"BothMembersMissing", R"([{}])", {}, "missing field `display_name`"},
        AttendeeCase{"RoleMissing", R"([{"display_name":"Me"}])", {}, "missing field `role`"},
        AttendeeCase{"NotAList", R"({"display_name":"Me","role":"self"})", {},
                     "invalid type: map, expected a sequence"},
        AttendeeCase{"ElementNotAnObject", R"(["Me"])", {}, "invalid type: string \"Me\", expected struct Attendee"},
        AttendeeCase{"FirstBadElementFailsAll", R"([{"display_name":"Me","role":"self"},{"display_name":5,"role":"other"}])",
                     {}, "invalid type: integer `5`, expected a string"}),
    [](const auto& info) { return info.param.name; });

struct NameCase {
  std::string text;
  bool reads;
  std::string error;
};

TEST(AttendeeRoleNames, ReadTheirTwoNamesOnly) {
  EXPECT_EQ(deserialize_attendee_role(json::Value("self")), AttendeeRole::Self);
  EXPECT_EQ(deserialize_attendee_role(json::Value("other")), AttendeeRole::Other);
  // A number is refused for its type, so the text names the accepted shapes and not the two role
  // names.
  const auto number = deserialize_attendee_role(json::Value(1));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "invalid type: integer `1`, expected string or map");
}

TEST(CountSourceNames, FollowTheirDeclarationOrder) {
  const std::vector<std::pair<std::string, DiarizeSource>> table = {
      {"typed", DiarizeSource::Typed},         {"voiceprints", DiarizeSource::Voiceprints},
      {"expected", DiarizeSource::Expected},   {"attendees", DiarizeSource::Attendees},
      {"auto", DiarizeSource::Auto}};
  for (const auto& [name, source] : table) EXPECT_EQ(diarize_count_source_visitor(json::Value(name)), source) << name;
  // Differs from an accepted name only by its capital, and still counts as unknown.
  const auto unknown = diarize_count_source_visitor(json::Value("Auto"));
  ASSERT_FALSE(unknown);
  // The text lists the names in a fixed order, so adding, renaming or moving a source changes it.
  EXPECT_EQ(unknown.error().message(),
            "unknown variant `Auto`, expected one of `typed`, `voiceprints`, `expected`, `attendees`, `auto`");
}

// An unknown key maps to Ignore and not to an error, which is what lets a link carry members such
// as title. The match is exact: "Provider" with a capital or a name with a trailing underscore is
// ignored too, and does not fill the member it resembles.
TEST(CalendarLinkFields, NameTheFiveMembersAndIgnoreTheRest) {
  const std::vector<std::pair<std::string, CalendarLinkField>> table = {
      {"provider", CalendarLinkField::Provider},
      {"event_id", CalendarLinkField::EventId},
      {"recurrence_id", CalendarLinkField::RecurrenceId},
      {"planned_start_unix_seconds", CalendarLinkField::PlannedStartUnixSeconds},
      {"planned_end_unix_seconds", CalendarLinkField::PlannedEndUnixSeconds},
      {"title", CalendarLinkField::Ignore},
      {"Provider", CalendarLinkField::Ignore},
      {"", CalendarLinkField::Ignore},
      {"planned_start_unix_seconds_", CalendarLinkField::Ignore}};
  for (const auto& [name, field] : table) EXPECT_EQ(calendar_link_field_visitor(name), field) << name;
}

struct LinkCase {
  std::string name;
  std::string argument;
  // Compared only when the row reads; refused rows leave it at its default.
  CalendarLink link;
  std::string error;  // empty: it reads
};

class CalendarLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CalendarLinks, ReadFromCommandArguments) {
  const auto link = deserialize_calendar_link(parsed(GetParam().argument));
  if (GetParam().error.empty()) {
    ASSERT_TRUE(link) << link.error().to_string();
    EXPECT_EQ(*link, GetParam().link);
  } else {
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().to_string(), GetParam().error);
  }
}

// Expected by two rows, which shows that an absent recurrence_id and a null one read as the same
// link. The planned end lies 3600 seconds, one hour, after the start.
const CalendarLink PLAIN_LINK{"google", "ev1", std::nullopt, 1700000000, 1700003600};

// Members may come in any order, and when both times are missing the start is reported. Times are
// signed 64-bit: -1 reads, while 9223372036854775808 is 2^63, one past the largest, and is refused
// for its value. A fraction such as 1.5 is refused for its type, so the two errors begin
// differently.
INSTANTIATE_TEST_SUITE_P(
    AttendeeRecords, CalendarLinks,
    ::testing::Values(
        LinkCase{"NoRecurrence",
                 R"({"provider":"google","event_id":"ev1","planned_start_unix_seconds":1700000000,"planned_end_unix_seconds":1700003600})",
                 PLAIN_LINK, ""},
        LinkCase{"NullRecurrenceAndExtraMember",
                 R"({"title":"Standup","planned_end_unix_seconds":1700003600,"recurrence_id":null,)"
                 R"("planned_start_unix_seconds":1700000000,"event_id":"ev1","provider":"google"})",
                 PLAIN_LINK, ""},
        LinkCase{"WithRecurrence",
                 R"({"provider":"ics","event_id":"u@x","recurrence_id":"20240101T090000Z",)"
                 R"("planned_start_unix_seconds":-1,"planned_end_unix_seconds":0})",
                 CalendarLink{"ics", "u@x", "20240101T090000Z", -1, 0}, ""},
        LinkCase{"EndMissing", R"({"provider":"google","event_id":"ev1","planned_start_unix_seconds":1})", {},
                 "missing field `planned_end_unix_seconds`"},
        LinkCase{"BothTimesMissing", R"({"provider":"google","event_id":"ev1"})", {},
                 "missing field `planned_start_unix_seconds`"},
        LinkCase{"FractionalStart",
                 R"({"provider":"google","event_id":"ev1","planned_start_unix_seconds":1.5,"planned_end_unix_seconds":2})",
                 {}, "invalid type: floating point `1.5`, expected i64"},
        LinkCase{"StartBeyondI64",
                 R"({"provider":"google","event_id":"ev1","planned_start_unix_seconds":9223372036854775808,"planned_end_unix_seconds":2})",
                 {}, "invalid value: integer `9223372036854775808`, expected i64"},
        LinkCase{"NotAnObject", R"("google")", {}, "invalid type: string \"google\", expected struct CalendarLink"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::recording
