// meta.json as every age of the program wrote it reads into its registers:
// the cases of the reading rules that the record's own tests leave out.

#include <gtest/gtest.h>

#include "tavik/recording/session_meta.h"

namespace tavik::library {
namespace {

// One document and its expected outcome. Without an error the text must be accepted. The name
// becomes part of the test's name, so it has to be unique and made of letters and digits.
struct ReadCase {
  std::string name;
  std::string text;
  std::optional<std::string> error = std::nullopt;  // a part of the message
};

class SessionMetaReadingTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SessionMetaReadingTest, ReadsOrRefuses) {
  const auto meta = recording::deserialize_session_meta(GetParam().text);
  // The message after << is evaluated only if the expectation fails, so error() is not called on a
  // successful read. The return keeps accepted cases away from the assertions below, which demand
  // a failure.
  if (!GetParam().error) {
    EXPECT_TRUE(meta.has_value()) << meta.error().to_string();
    return;
  }
  ASSERT_FALSE(meta.has_value());
  EXPECT_NE(meta.error().to_string().find(*GetParam().error), std::string::npos) << meta.error().to_string();
}

// The cases mark the edges of the number rules. Schema 0 is accepted, 1.0 is refused for its
// fraction although its value is whole, and 4294967296 is one more than 32 bits hold. Times are
// signed, so -5 passes while 1.5 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionMetaReadingTest,
    ::testing::Values(
        ReadCase{"SchemaZero", R"({"schema_version":0})"},
        ReadCase{"SchemaFraction", R"({"schema_version":1.0})", "expected u32"},
        ReadCase{"SchemaTooLarge", R"({"schema_version":4294967296})", "expected u32"},
        ReadCase{"NegativeTime", R"({"title":{"value":"a","updated_at_unix_seconds":-5}})"},
        ReadCase{"FractionalTime", R"({"title":{"value":"a","updated_at_unix_seconds":1.5}})", "expected i64"},
        ReadCase{"NullDocument", "null", "expected struct SessionMeta"},
        ReadCase{"SpeakerWithoutName", R"({"speaker_maps":{"r":{"0":{"contact_id":"c","updated_at_unix_seconds":1}}}})",
                 "missing field `display_name`"},
        ReadCase{
            "TwoContactIds",
            R"({"speaker_maps":{"r":{"0":{"display_name":"A","contact_id":null,"contact_id":"c","updated_at_unix_seconds":1}}}})",
            "duplicate field `contact_id`"}),
    [](const auto& info) { return info.param.name; });

TEST(SessionMetaReadingTest, KeepsOffMembershipsLaterRepeatsAndCaseSensitiveKeys) {
  const auto meta = recording::deserialize_session_meta(
      R"({"Title":"kept","tag_ids":{"t":{"on":true,"updated_at_unix_seconds":1},"t":{"on":false,"updated_at_unix_seconds":2}},
          "speaker_maps":{"r":{"0":{"display_name":"A","contact_id":null,"updated_at_unix_seconds":3,"x":1}}},
          "updated_at_unix_seconds":9})");
  ASSERT_TRUE(meta.has_value()) << meta.error().to_string();
  // Keys match by exact case: "Title" does not set the title but is kept among the extra fields,
  // as is the unknown top-level time.
  EXPECT_EQ(meta->title, std::nullopt);
  EXPECT_TRUE(meta->extra.contains("Title"));
  EXPECT_TRUE(meta->extra.contains("updated_at_unix_seconds"));
  // The tag "t" appears twice and the later entry wins whole, off and with time 2. Repeated map
  // keys are therefore tolerated, unlike the repeated contact_id field in the cases above, which
  // is an error.
  ASSERT_EQ(meta->tag_ids.size(), 1u);
  EXPECT_FALSE(meta->tag_ids.at("t").on);
  EXPECT_EQ(meta->tag_ids.at("t").updated_at_unix_seconds, 2);
  const auto& speaker = meta->speaker_maps.at("r").at("0");
  EXPECT_EQ(speaker.contact_id, std::nullopt);
  // Unknown fields are kept inside a speaker entry too, not just at the top level.
  EXPECT_TRUE(speaker.extra.contains("x"));
}

}  // namespace
}  // namespace tavik::library
