// Reading meta.json: defaults, kept unknown members at every level and the
// exact error texts.

#include "tavik/recording/session_meta.h"

#include <gtest/gtest.h>

namespace tavik::recording {
namespace {

TEST(SessionMetaRead, EmptyObjectGivesTheEmptyRecord) {
  EXPECT_EQ(deserialize_session_meta("{}").value(), SessionMeta{});
}

TEST(SessionMetaRead, KeepsUnknownMembersAtEveryLevel) {
  auto meta = deserialize_session_meta(
      R"({"title":{"value":"Weekly","updated_at_unix_seconds":1700,"by":"phone"},"Title":1,"z":1,"z":2,)"
      R"("tag_ids":{"t1":{"on":true,"updated_at_unix_seconds":10},"t0":{"on":false,"updated_at_unix_seconds":12,"k":[]}},)"
      R"("speaker_maps":{"run":{"0":{"display_name":"Ana","updated_at_unix_seconds":7,"contact_id":null}}},)"
      R"("schema_version":7})");
  ASSERT_TRUE(meta.has_value()) << meta.error().to_string();
  EXPECT_EQ(meta->schema_version, 7U);
  ASSERT_TRUE(meta->title.has_value());
  EXPECT_EQ(meta->title->value, "Weekly");
  EXPECT_EQ(meta->title->extra.at("by"), json::Value("phone"));
  EXPECT_EQ(meta->extra.at("Title"), json::Value(1));
  EXPECT_EQ(meta->extra.at("z"), json::Value(2));
  ASSERT_EQ(meta->tag_ids.size(), 2U);
  EXPECT_EQ(meta->tag_ids.begin()->first, "t0");
  EXPECT_FALSE(meta->tag_ids.at("t0").on);
  EXPECT_EQ(meta->tag_ids.at("t0").extra.count("k"), 1U);
  const MetaSpeaker& ana = meta->speaker_maps.at("run").at("0");
  EXPECT_EQ(ana.display_name, "Ana");
  EXPECT_FALSE(ana.contact_id.has_value());
  EXPECT_EQ(ana.updated_at_unix_seconds, 7);
}

struct MetaErrorCase {
  std::string text;
  std::string error;
};

class SessionMetaErrors : public ::testing::TestWithParam<MetaErrorCase> {};

TEST_P(SessionMetaErrors, FailWithTheExactText) {
  auto meta = deserialize_session_meta(GetParam().text);
  ASSERT_FALSE(meta.has_value()) << GetParam().text;
  EXPECT_EQ(meta.error().message(), GetParam().error);
  EXPECT_TRUE(meta.error().to_string().starts_with(GetParam().error + " at line "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionMetaErrors,
    ::testing::Values(
        MetaErrorCase{"", "EOF while parsing a value"},
        MetaErrorCase{"[]", "invalid type: sequence, expected struct SessionMeta"},
        MetaErrorCase{R"("x")", "invalid type: string \"x\", expected struct SessionMeta"},
        MetaErrorCase{"{} {}", "trailing characters"},
        MetaErrorCase{R"({"title":null,"title":{"value":"a","updated_at_unix_seconds":1}})", "duplicate field `title`"},
        MetaErrorCase{R"({"title":"Standup"})", "invalid type: string \"Standup\", expected struct Cell"},
        MetaErrorCase{R"({"title":5})", "invalid type: integer `5`, expected struct Cell"},
        MetaErrorCase{R"({"title":{"value":"a"}})", "missing field `updated_at_unix_seconds`"},
        MetaErrorCase{R"({"title":{}})", "missing field `value`"},
        MetaErrorCase{R"({"tag_ids":null})", "invalid type: null, expected a map"},
        MetaErrorCase{R"({"tag_ids":["t1"]})", "invalid type: sequence, expected a map"},
        MetaErrorCase{R"({"tag_ids":{"t":{"on":true}}})", "missing field `updated_at_unix_seconds`"},
        MetaErrorCase{R"({"tag_ids":{"t":{"updated_at_unix_seconds":1}}})", "missing field `on`"},
        MetaErrorCase{R"({"tag_ids":{"t":true}})", "invalid type: boolean `true`, expected struct Membership"},
        MetaErrorCase{R"({"dismissed_suggested_tag_ids":{"t":{"on":null,"updated_at_unix_seconds":1}}})",
                      "invalid type: null, expected a boolean"},
        MetaErrorCase{R"({"speaker_maps":{"run":[]}})", "invalid type: sequence, expected a map"},
        MetaErrorCase{R"({"speaker_maps":{"run":{"0":1}}})", "invalid type: integer `1`, expected struct Speaker"},
        MetaErrorCase{R"({"speaker_maps":{"run":{"0":{"updated_at_unix_seconds":1}}}})",
                      "missing field `display_name`"},
        MetaErrorCase{R"({"title":{"value":"a","updated_at_unix_seconds":9223372036854775808}})",
                      "invalid value: integer `9223372036854775808`, expected i64"},
        MetaErrorCase{R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"}));

TEST(SessionMetaRead, DepthCountsEveryObject) {
  // Manifest object, speaker_maps, a run and a speaker are four levels;
  // a kept value may take the rest of the 127.
  const auto with_depth = [](int depth) {
    return R"({"speaker_maps":{"r":{"0":{"display_name":"A","updated_at_unix_seconds":1,"x":)" +
           std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') +
           "}}}}";
  };
  EXPECT_TRUE(deserialize_session_meta(with_depth(123)).has_value());
  EXPECT_EQ(deserialize_session_meta(with_depth(124)).error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace tavik::recording
