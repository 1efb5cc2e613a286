/*
 * Checks how stored summary bytes are recognised as version 2, and how a summary is built from
 * markdown that was edited or imported. A table of raw JSON strings goes through the version
 * check, then two built summaries are compared with the expected fields. The last step joins the
 * two halves: a built summary is written out as JSON and must pass the same version check.
 */
#include "tavik/summarize/summary_document_helpers.h"
#include "tavik/summarize/summary_reading.h"

#include <gtest/gtest.h>

namespace tavik::summarize {
namespace {

struct VersionCase {
  std::string name;
  std::string bytes;
  // True only when the bytes are one JSON object whose own `v` is the integer 2.
  bool v2;
};

class StoredVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(StoredVersions, AreTwoOnlyForTheTopLevelInteger) {
  EXPECT_EQ(summary_json_is_v2(GetParam().bytes), GetParam().v2) << GetParam().bytes;
}

// White space around the object and other fields beside `v` do not matter. The number must be
// written as an integer, so 2.0 and 2e0 fail although they equal 2. A `v` inside a nested object
// or an array does not count. Empty bytes, text that is not JSON, and anything but white space
// after the object also give false.
INSTANTIATE_TEST_SUITE_P(Cases, StoredVersions,
                         ::testing::Values(VersionCase{"Two", R"({"v":2})", true},
                                           VersionCase{"TwoAmongOthers", R"( {"tldr":"x","v":2,"skipped":[]} )", true},
                                           VersionCase{"TwoWithoutOtherFields", "\n{\"v\":2}\r\n\t", true},
                                           VersionCase{"Float", R"({"v":2.0})", false},
                                           VersionCase{"Exponent", R"({"v":2e0})", false},
                                           VersionCase{"Text", R"({"v":"2"})", false},
                                           VersionCase{"One", R"({"v":1})", false},
                                           VersionCase{"Three", R"({"v":3})", false},
                                           VersionCase{"Negative", R"({"v":-2})", false},
                                           VersionCase{"Bool", R"({"v":true})", false},
                                           VersionCase{"Null", R"({"v":null})", false},
                                           VersionCase{"Missing", R"({"tldr":"x"})", false},
                                           VersionCase{"Nested", R"({"inner":{"v":2}})", false},
                                           VersionCase{"Array", R"([{"v":2}])", false},
                                           VersionCase{"Empty", "", false},
                                           VersionCase{"NotJson", "v: 2", false},
                                           VersionCase{"TextAfter", R"({"v":2} x)", false},
                                           VersionCase{"SecondDocument", R"({"v":2}{"v":2})", false}),
                         [](const auto& info) { return info.param.name; });

TEST(EditedMarkdown, BecomesAVersionTwoSummaryMarkedAsTheUsers) {
  const SessionSummary summary = summary_from_edited_markdown("s-1", "user", "# Notes\n- a", 1700000000);
  SessionSummary expected;
  expected.v = 2;
  expected.session_id = "s-1";
  expected.generated_at_unix_seconds = 1700000000;
  // The builder's second argument ends up as the provider; the other two fields stay empty.
  expected.produced_by = ProducedBy{"", "user", ""};
  expected.markdown = "# Notes\n- a";
  expected.user_edited = true;
  EXPECT_EQ(summary, expected);
  EXPECT_TRUE(summary.tldr.empty());
  EXPECT_TRUE(summary.action_items.empty() && summary.decisions.empty() && summary.open_questions.empty() &&
              summary.key_topics.empty() && summary.chapters.empty() && summary.skipped.empty());
  EXPECT_FALSE(summary.language);
  EXPECT_FALSE(summary.source_inputs_hash);
  EXPECT_EQ(summary.turn_count, 0u);

  // Empty markdown is accepted too and still gives a version 2 record marked as edited.
  const SessionSummary imported = summary_from_edited_markdown("s-2", "import", "", 5);
  EXPECT_TRUE(imported.user_edited);
  EXPECT_EQ(imported.v, 2u);
  EXPECT_EQ(imported.produced_by.provider, "import");
  EXPECT_TRUE(imported.markdown.empty());
  EXPECT_TRUE(summary_json_is_v2(write_session_summary(imported)));
}

}  // namespace
}  // namespace tavik::summarize
