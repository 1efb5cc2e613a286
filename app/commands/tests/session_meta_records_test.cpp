// The session meta reader: defaults, stamped values, memberships, speaker
// names, kept unknown members and the exact error texts.

#include "tavik/commands/session_meta_records.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::commands {
namespace {

// Leaves the unknown members empty; cases that need some add them afterwards.
Membership membership(bool on, std::int64_t at) {
  Membership result;
  result.on = on;
  result.updated_at_unix_seconds = at;
  return result;
}

// An empty optional means that the speaker is not linked to a contact, which is also what a
// missing contact_id reads as.
SpeakerName speaker(std::string name, std::optional<std::string> contact, std::int64_t at) {
  SpeakerName result;
  result.display_name = std::move(name);
  result.contact_id = std::move(contact);
  result.updated_at_unix_seconds = at;
  return result;
}

// The expected record is compared as a whole, so a case also checks that members absent from its
// input keep their defaults.
struct MetaReadCase {
  std::string name;
  std::string input;
  SessionMeta expected;
};

class MetaReads : public ::testing::TestWithParam<MetaReadCase> {};

TEST_P(MetaReads, GiveTheRecord) {
  const auto parsed = parse_session_meta(GetParam().input);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed, GetParam().expected);
}

// Builds the input and the expected record side by side, with an unknown member at each level: in
// the title, a membership, a speaker and the record itself. Each must end up in the extra of the
// object it was found in.
MetaReadCase full_meta() {
  SessionMeta expected;
  expected.schema_version = 2;
  expected.title = StampedValue{"Weekly sync", 1700000000, {}};
  expected.title->extra.emplace("by", json::Value("phone"));
  // The input lists t2 before t1, and the t3 entry below has its time before its flag, so neither
  // order may matter to the reader.
  expected.tag_ids = {{"t1", membership(true, 10)}, {"t2", membership(false, 11)}};
  expected.dismissed_suggested_tag_ids = {{"t3", membership(true, 12)}};
  expected.dismissed_suggested_tag_ids["t3"].extra.emplace("why", json::Value("noise"));
  expected.speaker_maps["run-1"] = {{"SPEAKER_00", speaker("Anna", "c1", 20)}, {"SPEAKER_01", speaker("Bo", {}, 21)}};
  expected.speaker_maps["run-1"]["SPEAKER_01"].extra.emplace("voice", json::Value("v9"));
  // A run without speakers is kept as an empty map, not dropped.
  expected.speaker_maps["run-2"] = {};
  expected.extra.emplace("notes", json::Value(json::Array{json::Value("n")}));
  return {
      "EveryMember",
      R"({"schema_version":2,"title":{"value":"Weekly sync","updated_at_unix_seconds":1700000000,"by":"phone"},)"
      R"("tag_ids":{"t2":{"on":false,"updated_at_unix_seconds":11},"t1":{"on":true,"updated_at_unix_seconds":10}},)"
      R"("dismissed_suggested_tag_ids":{"t3":{"updated_at_unix_seconds":12,"on":true,"why":"noise"}},)"
      R"("speaker_maps":{"run-1":{"SPEAKER_00":{"display_name":"Anna","contact_id":"c1","updated_at_unix_seconds":20},)"
      R"("SPEAKER_01":{"display_name":"Bo","updated_at_unix_seconds":21,"voice":"v9"}},"run-2":{}},)"
      R"("notes":["n"]})",
      expected};
}

SessionMeta meta_with_tags(Memberships tags) {
  SessionMeta result;
  result.tag_ids = std::move(tags);
  return result;
}

// A null title reads like an absent one, and a membership that is off stays in the map with its
// time, even a negative one. A tag id that occurs twice is no error: the second entry replaces the
// first, leaving off at time 2.
INSTANTIATE_TEST_SUITE_P(
    SessionMeta, MetaReads,
    ::testing::Values(
        MetaReadCase{"EmptyObject", "{}", SessionMeta{}}, MetaReadCase{"NullTitle", R"({"title":null})", SessionMeta{}},
        MetaReadCase{"OffMembershipKept", R"({"tag_ids":{"t":{"on":false,"updated_at_unix_seconds":-3}}})",
                     meta_with_tags({{"t", membership(false, -3)}})},
        MetaReadCase{
            "LaterTagIdWins",
            R"({"tag_ids":{"t":{"on":true,"updated_at_unix_seconds":1},"t":{"on":false,"updated_at_unix_seconds":2}}})",
            meta_with_tags({{"t", membership(false, 2)}})},
        full_meta()),
    [](const auto& info) { return info.param.name; });

struct MetaErrorCase {
  std::string input;
  std::string error;
};

class MetaErrors : public ::testing::TestWithParam<MetaErrorCase> {};

// The message is compared without the position, which is only required to be present. The input is
// printed on failure because these cases have no names.
TEST_P(MetaErrors, AreWordedExactly) {
  const auto parsed = parse_session_meta(GetParam().input);
  ASSERT_FALSE(parsed) << GetParam().input;
  EXPECT_EQ(parsed.error().message(), GetParam().error) << GetParam().input;
  EXPECT_TRUE(parsed.error().has_position());
}

// The cases draw the line between what is defaulted and what is refused. Maps may be absent but
// not null, and structs are not read from arrays. Flags are not converted from "true" or 1. A
// number of the wrong range, such as -1 for u32, is an invalid value, while null there is an
// invalid type. A repeated field of a struct is an error, unlike a repeated key in a map. A second
// document after the first is refused too.
INSTANTIATE_TEST_SUITE_P(
    SessionMeta, MetaErrors,
    ::testing::Values(
        MetaErrorCase{"[]", "invalid type: sequence, expected struct SessionMeta"},
        MetaErrorCase{R"({"title":"Weekly"})", "invalid type: string \"Weekly\", expected struct StampedValue"},
        MetaErrorCase{R"({"title":{"value":"W"}})", "missing field `updated_at_unix_seconds`"},
        MetaErrorCase{R"({"title":{"updated_at_unix_seconds":1}})", "missing field `value`"},
        MetaErrorCase{R"({"title":{"value":null,"updated_at_unix_seconds":1}})",
                      "invalid type: null, expected a string"},
        MetaErrorCase{R"({"title":["W",1]})", "invalid type: sequence, expected struct StampedValue"},
        MetaErrorCase{R"({"tag_ids":{"t":"true"}})", "invalid type: string \"true\", expected struct Membership"},
        MetaErrorCase{R"({"tag_ids":{"t":{"on":"true","updated_at_unix_seconds":1}}})",
                      "invalid type: string \"true\", expected a boolean"},
        MetaErrorCase{R"({"tag_ids":{"t":{"on":null,"updated_at_unix_seconds":1}}})",
                      "invalid type: null, expected a boolean"},
        MetaErrorCase{R"({"tag_ids":{"t":{"on":1,"updated_at_unix_seconds":1}}})",
                      "invalid type: integer `1`, expected a boolean"},
        MetaErrorCase{R"({"tag_ids":{"t":{"updated_at_unix_seconds":1}}})", "missing field `on`"},
        MetaErrorCase{R"({"tag_ids":{"t":{"on":true}}})", "missing field `updated_at_unix_seconds`"},
        MetaErrorCase{R"({"tag_ids":{"t":{"on":true,"on":true,"updated_at_unix_seconds":1}}})", "duplicate field `on`"},
        MetaErrorCase{R"({"tag_ids":null})", "invalid type: null, expected a map"},
        MetaErrorCase{R"({"dismissed_suggested_tag_ids":[]})", "invalid type: sequence, expected a map"},
        MetaErrorCase{R"({"speaker_maps":null})", "invalid type: null, expected a map"},
        MetaErrorCase{R"({"speaker_maps":{"r":null}})", "invalid type: null, expected a map"},
        MetaErrorCase{R"({"speaker_maps":{"r":{"S":{"contact_id":"c","updated_at_unix_seconds":1}}}})",
                      "missing field `display_name`"},
        MetaErrorCase{R"({"speaker_maps":{"r":{"S":{"display_name":"A"}}}})",
                      "missing field `updated_at_unix_seconds`"},
        MetaErrorCase{R"({"speaker_maps":{"r":{"S":{"display_name":"A","updated_at_unix_seconds":null}}}})",
                      "invalid type: null, expected i64"},
        MetaErrorCase{R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
        MetaErrorCase{R"({"schema_version":null})", "invalid type: null, expected u32"},
        MetaErrorCase{R"({"tag_ids":{},"tag_ids":{}})", "duplicate field `tag_ids`"},
        MetaErrorCase{"{}\n{}", "trailing characters"}));

// The text has to be spelled as the writer spells it, or the comparison fails: known members in
// their fixed order, unknown ones after them, the empty map written out and the missing contact as
// null.
TEST(SessionMeta, WhatIsReadIsWrittenBackWithItsUnknownMembers) {
  const std::string text =
      R"({"schema_version":1,"title":{"value":"T","updated_at_unix_seconds":5,"z":1},)"
      R"("tag_ids":{"a":{"on":true,"updated_at_unix_seconds":1,"src":"ai"}},"dismissed_suggested_tag_ids":{},)"
      R"("speaker_maps":{"r":{"S":{"display_name":"A","contact_id":null,"updated_at_unix_seconds":2}}},"notes":"x"})";
  const auto parsed = parse_session_meta(text);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const auto written = json::write(*parsed);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
}

// The text is only a piece of a larger document, with blanks in front and a comma behind. The
// function must read one object from there and leave the rest to its caller, so the comma is no
// error here, unlike trailing text for parse_session_meta.
TEST(SessionMeta, MembershipMapReadsAtTheReadersPlace) {
  json::Reader reader(
      R"(  {"b":{"on":true,"updated_at_unix_seconds":2},"a":{"on":false,"updated_at_unix_seconds":1}} ,)");
  const auto map = deserialize_membership(reader);
  ASSERT_TRUE(map) << map.error().to_string();
  EXPECT_EQ(*map, (Memberships{{"a", membership(false, 1)}, {"b", membership(true, 2)}}));
  EXPECT_EQ(reader.peek(), ',');  // the reader stands after the object
}

}  // namespace
}  // namespace tavik::commands
