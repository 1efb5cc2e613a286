// Internally tagged enums and reading from parsed values.

#include <gtest/gtest.h>

#include <string>

#include "test_records.h"

namespace tavik::json::testing {
namespace {

// Wraps the text as the list of a Rule, so it may hold several conditions separated by commas.
// Conditions are thus tested as list elements inside a record.
Result<Rule> read_conditions(const std::string& conditions) {
  return read<Rule>(R"({"name":"r","conditions":[)" + conditions + "]}");
}

TEST(TaggedEnum, ReadsTheTagAnywhereAndTheArrayForm) {
  // The first condition has its tag after tag_id, so the tag cannot be expected in front. The
  // second leaves out weight and gets 0. The last is in array form, with the tag first and the
  // members after it in table order.
  const Rule expected{"r", {HasTag{"t"}, Both{{"c"}, 0}, Never{}, Both{{}, 2}}};
  EXPECT_EQ(read_conditions(R"({"tag_id":"t","type":"has_tag"},{"type":"both","children":["c"]},)"
                            R"({"type":"never","ignored":{"deep":[1]}},["both",[],2])"),
            expected);
}

struct TaggedCase {
  std::string input;
  std::string error;
};

class TaggedErrors : public ::testing::TestWithParam<TaggedCase> {};

TEST_P(TaggedErrors, AreWordedExactly) {
  const auto result = read_conditions(GetParam().input);
  ASSERT_FALSE(result) << GetParam().input;
  EXPECT_EQ(result.error().message(), GetParam().error) << GetParam().input;
  EXPECT_TRUE(result.error().has_position());
}

// In the array form the tag is not counted: ["has_tag"] has length 0 and ["both",[],1,2] has
// length 3. Surplus elements are reported by length here, where a plain record read from text says
// "trailing characters". An empty array has no tag and fails like an object without "type".
INSTANTIATE_TEST_SUITE_P(
    TaggedEnum, TaggedErrors,
    ::testing::Values(
        TaggedCase{R"({"tag_id":"t"})", "missing field `type`"},
        TaggedCase{R"({"type":"has_tag","type":"has_tag","tag_id":"t"})", "duplicate field `type`"},
        TaggedCase{R"({"type":"HasTag"})", "unknown variant `HasTag`, expected one of `has_tag`, `both`, `never`"},
        TaggedCase{R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        TaggedCase{R"("has_tag")", "invalid type: string \"has_tag\", expected internally tagged enum Condition"},
        TaggedCase{R"({"type":"has_tag"})", "missing field `tag_id`"},
        TaggedCase{R"({"type":"has_tag","tag_id":"a","tag_id":"b"})", "duplicate field `tag_id`"},
        TaggedCase{R"({"type":"has_tag","tag_id":5})", "invalid type: integer `5`, expected a string"},
        TaggedCase{R"({"type":"both","children":null})", "invalid type: null, expected a sequence"},
        TaggedCase{"[]", "missing field `type`"},
        TaggedCase{R"(["has_tag"])", "invalid length 0, expected struct variant Condition::HasTag with 1 element"},
        TaggedCase{R"(["has_tag","a","b"])", "invalid length 2, expected 1 element in sequence"},
        TaggedCase{R"(["never",1])", "invalid length 1, expected 0 elements in sequence"},
        TaggedCase{R"(["both",[],1,2])", "invalid length 3, expected 2 elements in sequence"}));

TEST(FromValue, ErrorsHaveNoPosition) {
  const auto value = parse(R"({"text":"a","start_ms":-1,"end_ms":2})");
  ASSERT_TRUE(value);
  const auto word = from_value<Word>(*value);
  ASSERT_FALSE(word);
  // A parsed value no longer knows its place in the text, so to_string() gives the bare message
  // with no line or column.
  EXPECT_EQ(word.error().to_string(), "invalid value: integer `-1`, expected u32");
}

TEST(FromValue, FollowsTheParsedValueRules) {
  // The first case differs from text: four elements for a three-member record report their length,
  // while the text reader says "trailing characters". Elements that are too few are worded alike
  // in both.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["a",1,2,3])", "invalid length 4, expected fewer elements in array"},
      {R"(["a",1])", "invalid length 2, expected struct Word with 3 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct Word"},
      {R"({"text":"a","start_ms":1.5,"end_ms":2})", "invalid type: floating point `1.5`, expected u32"},
  };
  for (const auto& [text, error] : cases) {
    const auto value = parse(text);
    ASSERT_TRUE(value);
    const auto word = from_value<Word>(*value);
    ASSERT_FALSE(word) << text;
    EXPECT_EQ(word.error().to_string(), error) << text;
  }
  // Wrong shapes for a unit enum are named more exactly than from text. An empty object and the
  // number 7 each get a message of their own, where the text reader answers both with "expected
  // value".
  const auto count_cases = std::array<std::pair<std::string, std::string>, 3>{{
      {R"({"source":{},"found":1})", "invalid value: map, expected map with a single key"},
      {R"({"source":{"typed":1},"found":1})", "invalid type: integer `1`, expected unit"},
      {R"({"source":7,"found":1})", "invalid type: integer `7`, expected string or map"},
  }};
  for (const auto& [text, error] : count_cases) {
    const auto value = parse(text);
    ASSERT_TRUE(value);
    const auto count = from_value<Count>(*value);
    ASSERT_FALSE(count) << text;
    EXPECT_EQ(count.error().to_string(), error) << text;
  }
  const auto value = parse(R"({"source":{"expected":null},"found":1})");
  ASSERT_TRUE(value);
  // The one-member object form of a unit enum works from a parsed value too, and the absent
  // requested member is none.
  EXPECT_EQ(from_value<Count>(*value), (Count{Source::Expected, std::nullopt, 1}));
}

TEST(FromValue, ReadsTaggedEnums) {
  const auto value = parse(R"({"name":"r","conditions":[{"type":"both","children":["x"]},["has_tag","t"]]})");
  ASSERT_TRUE(value);
  // Both forms may be mixed in one list, and the absent weight takes its default of 0.
  EXPECT_EQ(from_value<Rule>(*value), (Rule{"r", {Both{{"x"}, 0}, HasTag{"t"}}}));
}

}  // namespace
}  // namespace tavik::json::testing
