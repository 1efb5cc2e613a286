// The tag as the page receives it, earlier tags, the argument value names
// and the removal of a refused temperature.

#include "tavik/commands/tag_view_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::commands {
namespace {

// Checks the JSON of tags and earlier tags, the readers that turn argument names into enum values,
// and the removal of the temperature from a request body. Small builders make tags for a table
// whose rows are written both alone and as a list, and one more tag comes from parse_tags_file.
// The enum readers return different types, so a template turns each into a function that gives an
// index, and one test body serves them all. Names and enum values are matched by position, so
// their orders must change together.
Tag plain_tag() {
  Tag tag;
  tag.id = "t1";
  tag.name = "Standup";
  tag.color_hex = "#ff0000";
  tag.prompt_md = "Focus on blockers.";
  tag.created_at_unix_seconds = 1704099600;
  tag.use_count = 3;
  return tag;
}

Tag tag_with_extra(bool updated) {
  Tag tag = plain_tag();
  // An unset update time leaves its member out, while an unset vocab_md is still written as null.
  if (updated) tag.updated_at_unix_seconds = 1704100000;
  // Both the kept members and the inner ones go in against byte order, so the sorted text cannot
  // come from the order of insertion.
  tag.extra.insert_or_assign("icon", json::Value(json::Object{{"z", json::Value(1)}, {"a", json::Value(true)}}));
  tag.extra.insert_or_assign("Badge", json::Value("new"));
  return tag;
}

struct TagCase {
  std::string name;
  Tag tag;
  std::string text;
};

class TagViews : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagViews, WriteTheirMembersThenTheKeptOnes) {
  EXPECT_EQ(serialize_tag_view(GetParam().tag), GetParam().text);
  // The same tag twice shows the comma between elements and that a tag has the same text in a list
  // as alone.
  EXPECT_EQ(serialize_tag_views({GetParam().tag, GetParam().tag}), "[" + GetParam().text + "," + GetParam().text + "]");
}

// Kept members follow the last known one, which is use_count or, when set,
// updated_at_unix_seconds. Badge comes before icon because a capital B has a lower byte value than
// a small i.
INSTANTIATE_TEST_SUITE_P(
    TagViewRecords, TagViews,
    ::testing::Values(
        TagCase{"NoUpdateTime", plain_tag(),
                R"({"id":"t1","name":"Standup","color_hex":"#ff0000","prompt_md":"Focus on blockers.","vocab_md":null,)"
                R"("created_at_unix_seconds":1704099600,"use_count":3})"},
        TagCase{"KeptMembersAfterUseCount", tag_with_extra(false),
                R"({"id":"t1","name":"Standup","color_hex":"#ff0000","prompt_md":"Focus on blockers.","vocab_md":null,)"
                R"("created_at_unix_seconds":1704099600,"use_count":3,"Badge":"new","icon":{"a":true,"z":1}})"},
        TagCase{"KeptMembersAfterUpdateTime", tag_with_extra(true),
                R"({"id":"t1","name":"Standup","color_hex":"#ff0000","prompt_md":"Focus on blockers.","vocab_md":null,)"
                R"("created_at_unix_seconds":1704099600,"use_count":3,"updated_at_unix_seconds":1704100000,)"
                R"("Badge":"new","icon":{"a":true,"z":1}})"}),
    [](const auto& info) { return info.param.name; });

// In the stored text icon stands between known members; in the view it moves behind use_count. Its
// object members are sorted, but the array [1.5,"x"] keeps its order and values. The absent
// vocab_md comes out as null.
TEST(StoredTagViews, CarryUnknownMembersUnchanged) {
  const auto file = parse_tags_file(
      R"({"schema_version":1,"tags":[{"id":"t1","name":"Standup","color_hex":"#ff0000","prompt_md":null,)"
      R"("icon":{"z":[1.5,"x"],"a":null},"created_at_unix_seconds":1704099600,"use_count":0}],"deleted":[]})");
  ASSERT_TRUE(file) << file.error().to_string();
  ASSERT_EQ(file->tags.size(), 1u);
  EXPECT_EQ(serialize_tag_view(file->tags[0]),
            R"({"id":"t1","name":"Standup","color_hex":"#ff0000","prompt_md":null,"vocab_md":null,)"
            R"("created_at_unix_seconds":1704099600,"use_count":0,"icon":{"a":null,"z":[1.5,"x"]}})");
}

TEST(TagViewLists, AreEmptyArraysWhenThereIsNoTag) { EXPECT_EQ(serialize_tag_views({}), "[]"); }

// No earlier tags at all gives null, while a source session with no tags still gives an object
// with an empty list. The ids keep their order, t2 before t1.
TEST(EarlierTagsPayload, IsNullOrTheObject) {
  EXPECT_EQ(serialize_earlier_tags(std::nullopt), "null");
  EXPECT_EQ(serialize_earlier_tags(EarlierTags{"s0", {"t2", "t1"}}),
            R"({"source_session_id":"s0","tag_ids":["t2","t1"]})");
  EXPECT_EQ(serialize_earlier_tags(EarlierTags{"s0", {}}), R"({"source_session_id":"s0","tag_ids":[]})");
}

// One row per value set: every name in declaration order reads as the value
// at its index, and a wrong name lists all of them.
struct EnumCase {
  std::string name;
  std::vector<std::string> names;
  std::string bad_name;
  // A plain function pointer, so that rows for different enum types fit one struct.
  json::Result<std::size_t> (*read)(const json::Value&);
};

// The visitor is a template argument and not a captured value, so each instantiation is an
// ordinary function that can be stored in EnumCase::read. A failed read is passed on, and only a
// real value is cast to its index.
template <class E, json::Result<E> (*VISITOR)(const json::Value&)>
json::Result<std::size_t> read_index(const json::Value& value) {
  const E result = TRY(VISITOR(value));
  return static_cast<std::size_t>(result);
}

class ArgumentEnums : public ::testing::TestWithParam<EnumCase> {};

TEST_P(ArgumentEnums, ReadTheirNamesInDeclarationOrderOnly) {
  const EnumCase& row = GetParam();
  std::string listed;
  for (std::size_t i = 0; i < row.names.size(); ++i) {
    // Comparing with the index catches a name that maps to the wrong value, such as after two
    // enumerators have changed places.
    EXPECT_EQ(row.read(json::Value(row.names[i])), i) << row.names[i];
    // Builds the list as the error words it: two names give `self` or `other`, three give `llm`,
    // `asr`, `sa-assets` with commas only.
    if (i > 0) listed += i + 1 == row.names.size() && row.names.size() == 2 ? " or " : ", ";
    listed += "`" + row.names[i] + "`";
  }
  const auto bad = row.read(json::Value(row.bad_name));
  ASSERT_FALSE(bad);
  const std::string expected = row.names.size() == 2 ? "expected " + listed : "expected one of " + listed;
  EXPECT_EQ(bad.error().message(), "unknown variant `" + row.bad_name + "`, " + expected);
  // A number is refused even where it would be a valid index, so callers must send names. Only the
  // start of the message is compared.
  const auto number = row.read(json::Value(1));
  ASSERT_FALSE(number);
  EXPECT_TRUE(number.error().message().starts_with("invalid type: integer `1`")) << number.error().message();
}

// Most wrong names are near misses: lmstudio lacks an underscore, and Self, SA-ASSETS and Auto
// differ only in case. Matching is therefore exact.
INSTANTIATE_TEST_SUITE_P(
    TagViewRecords, ArgumentEnums,
    ::testing::Values(
        EnumCase{"ProviderKind",
                 {"groq", "openai", "anthropic", "lm_studio", "ollama", "tavik_gateway", "local"},
                 "lmstudio",
                 read_index<foundation::ProviderKind, provider_kind_visitor>},
        EnumCase{"AttendeeRole", {"self", "other"}, "Self", read_index<recording::AttendeeRole, attendee_role_visitor>},
        EnumCase{"DownloadKind",
                 {"llm", "asr", "sa-assets"},
                 "SA-ASSETS",
                 read_index<providers_http::DownloadKind, download_kind_visitor>},
        EnumCase{"DebugLevel", {"off", "basic", "full"}, "verbose", read_index<foundation::DebugLevel, debug_level_visitor>},
        EnumCase{"AecModeOverride", {"auto", "always", "never"}, "Auto",
                 read_index<foundation::AecModeOverride, aec_mode_visitor>}),
    [](const auto& info) { return info.param.name; });

TEST(ProviderWireNames, MatchTheReadNames) {
  for (std::size_t i = 0; i < foundation::PROVIDER_KIND_NAMES.size(); ++i) {
    // Relies on the enum counting up from 0 in the order of the name array.
    const auto kind = static_cast<foundation::ProviderKind>(i);
    EXPECT_EQ(provider_kind_wire_name(kind), foundation::PROVIDER_KIND_NAMES[i]);
    EXPECT_EQ(provider_kind_visitor(json::Value(provider_kind_wire_name(kind))), kind);
  }
}

TEST(RemoveTemperature, TakesOutOnlyThatMember) {
  json::Object body;
  body.insert_or_assign("model", json::Value("m"));
  body.insert_or_assign("temperature", json::Value(0.2));
  body.insert_or_assign("messages", json::Value(json::Array{}));
  // The reference is copied from the body before the call, so the checks below also notice a
  // change to model or messages.
  json::Object without = body;
  without.erase("temperature");

  EXPECT_EQ(remove_temperature(body), json::Value(0.2));
  EXPECT_EQ(body, without);
  // A second call finds nothing, returns no value and leaves the body as it is.
  EXPECT_EQ(remove_temperature(body), std::nullopt);
  EXPECT_EQ(body, without);
}

}  // namespace
}  // namespace tavik::commands
