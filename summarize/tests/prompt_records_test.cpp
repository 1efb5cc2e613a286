// The style prompts: each input with the record list read or the exact
// error, the output kinds, the prompt view's bytes, and a round trip.

#include "tavik/summarize/prompt_records.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tavik/summarize/fallback_text.h"

namespace tavik::summarize {
namespace {

// The alternative held in expected picks the kind of case: a vector means the read must succeed
// with exactly those records, a string means it must fail with exactly that error text.
struct PromptListCase {
  std::string name;
  std::string input;
  std::variant<std::vector<Prompt>, std::string> expected;
};

class PromptLists : public ::testing::TestWithParam<PromptListCase> {};
// to_string() carries the line and column as well as the message, so a failure case also pins
// where reading stopped. One bad element fails the entire list: AStringElement has a good record
// before the bad one and still yields just the error.
TEST_P(PromptLists, ReadWholeOrNotAtAll) {
  json::Reader reader(GetParam().input);
  const auto read = deserialize_prompt_list(reader);
  if (const auto* error = std::get_if<std::string>(&GetParam().expected)) {
    ASSERT_FALSE(read) << GetParam().input;
    EXPECT_EQ(read.error().to_string(), *error);
  } else {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, std::get<std::vector<Prompt>>(GetParam().expected));
  }
}

// Holds an empty directive_md and a false builtin, the values the reader fills in when the input
// leaves both out, so it is the expected record for the shortest object form.
const Prompt WEEKLY{"p1", "Weekly", PromptOutput::Sectioned, "", false};
const Prompt CLASSIC{"p1", "Weekly", PromptOutput::Classic, "", false};

// id, name and output are required in both forms; directive_md and builtin may be left out but may
// not be null. The columns tell when each error is raised. A missing field is noticed at the
// closing brace: in MissingId that brace is character 37. A repeated key fails at its own closing
// quote, column 26 in BuiltinTwice, before its value is read. A sixth array element fails where it
// stands, column 36. A null output stops at the first letter of null (38), while a null
// directive_md is read to its last letter (61).
INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptLists,
    ::testing::Values(
        PromptListCase{"Defaults", R"([{"id":"p1","name":"Weekly","output":"sectioned"}])",
                       std::vector<Prompt>{WEEKLY}},
        PromptListCase{"AllFive", R"([{"builtin":true,"directive_md":"# Do","output":"classic","name":"N","id":""}])",
                       std::vector<Prompt>{{"", "N", PromptOutput::Classic, "# Do", true}}},
        PromptListCase{"ArrayOfThree", R"([["p1","Weekly","classic"]])", std::vector<Prompt>{CLASSIC}},
        PromptListCase{"ArrayOfFour", R"([["p1","Weekly","classic","d"]])",
                       std::vector<Prompt>{{"p1", "Weekly", PromptOutput::Classic, "d", false}}},
        PromptListCase{"OutputAsOneMemberObject", R"([{"id":"p1","name":"Weekly","output":{"classic":null}}])",
                       std::vector<Prompt>{CLASSIC}},
        PromptListCase{"UnknownMemberSkipped", R"([{"id":"p1","color":"#fff","name":"Weekly","output":"classic"}])",
                       std::vector<Prompt>{CLASSIC}},
        PromptListCase{"Empty", "[]", std::vector<Prompt>{}},
        PromptListCase{"MissingId", R"([{"name":"Weekly","output":"classic"}])",
                       "missing field `id` at line 1 column 37"},
        PromptListCase{"MissingName", R"([{"id":"p1","output":"classic"}])",
                       "missing field `name` at line 1 column 31"},
        PromptListCase{"MissingOutput", R"([{"id":"p1","name":"Weekly"}])",
                       "missing field `output` at line 1 column 28"},
        PromptListCase{"ArrayOfTwo", R"([["p1","Weekly"]])",
                       "invalid length 2, expected struct Prompt with 5 elements at line 1 column 16"},
        PromptListCase{"ArrayOfSix", R"([["p1","Weekly","classic","d",true,1]])",
                       "trailing characters at line 1 column 36"},
        PromptListCase{"OutputWrongCase", R"([{"id":"p1","name":"Weekly","output":"Sectioned"}])",
                       "unknown variant `Sectioned`, expected `classic` or `sectioned` at line 1 column 48"},
        PromptListCase{"OutputNull", R"([{"id":"p1","name":"Weekly","output":null}])",
                       "expected value at line 1 column 38"},
        PromptListCase{"DirectiveNull", R"([{"id":"p1","name":"W","output":"classic","directive_md":null}])",
                       "invalid type: null, expected a string at line 1 column 61"},
        PromptListCase{"BuiltinNull", R"([{"id":"p1","name":"W","output":"classic","builtin":null}])",
                       "invalid type: null, expected a boolean at line 1 column 56"},
        PromptListCase{"BuiltinTwice", R"([{"builtin":true,"builtin":true}])",
                       "duplicate field `builtin` at line 1 column 26"},
        PromptListCase{"IdNull", R"([{"id":null}])", "invalid type: null, expected a string at line 1 column 11"},
        PromptListCase{"AStringElement", R"([{"id":"p1","name":"W","output":"classic"},"x"])",
                       "invalid type: string \"x\", expected struct Prompt at line 1 column 46"},
        PromptListCase{"Null", "null", "invalid type: null, expected a sequence at line 1 column 4"}),
    [](const auto& info) { return info.param.name; });

// The output kind is accepted as a plain string or as an object whose one key is the name and
// whose value is null.
TEST(PromptOutput, ReadsByExactNameFromEachForm) {
  json::Reader sectioned(R"("sectioned")");
  EXPECT_EQ(deserialize_prompt_output(sectioned).value(), PromptOutput::Sectioned);
  json::Reader object(R"({"classic":null})");
  EXPECT_EQ(deserialize_prompt_output(object).value(), PromptOutput::Classic);
  // A number is neither form, so the reader stops before any name is compared. message() is
  // checked here, which is the text without the line and column.
  json::Reader number("1");
  const auto read = deserialize_prompt_output(number);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "expected value");
  // A single record read outside a list gets the same defaults for the two omitted members.
  json::Reader one(R"({"id":"p1","name":"W","output":"classic"})");
  EXPECT_EQ(deserialize_prompt(one).value(), (Prompt{"p1", "W", PromptOutput::Classic, "", false}));
}

TEST(PromptView, WritesTheFiveMembersInOrder) {
  json::Writer writer(json::Style::Compact);
  // The view writes one object as a value, so the enclosing array has to be opened and closed by
  // the caller. It also makes the text readable as a prompt list further down.
  writer.begin_array();
  serialize_prompt_view(writer, WEEKLY);
  // Quotes in the name and a line break in the directive check the escaping; the true flag and the
  // other output kind differ from the first record in every member.
  serialize_prompt_view(writer, {"b1", "Brief \"B\"", PromptOutput::Classic, "- one\n- two", true});
  writer.end_array();
  const std::string text = writer.take_text();
  // Members that hold their defaults are still written: the first record shows an empty
  // directive_md and a false builtin.
  EXPECT_EQ(text,
            R"([{"id":"p1","name":"Weekly","output":"sectioned","directive_md":"","builtin":false},)"
            R"({"id":"b1","name":"Brief \"B\"","output":"classic","directive_md":"- one\n- two","builtin":true}])");
  // Reads the text back through the generic json::read, so the list reader must undo the escapes
  // the writer made.
  const auto back = json::read<std::vector<Prompt>>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->at(1), (Prompt{"b1", "Brief \"B\"", PromptOutput::Classic, "- one\n- two", true}));
}

// A minimal record with one optional text. The helper is told which member to read through a
// pointer to member.
struct ProviderSettings {
  std::optional<std::string> model;
};

TEST(FallbackText, TheNamedTextThenTheRecordsThenNone) {
  const std::optional<ProviderSettings> configured = ProviderSettings{"llama-3"};
  const std::optional<ProviderSettings> no_model = ProviderSettings{std::nullopt};
  EXPECT_EQ(or_fallback_text(std::optional<std::string>("gpt-x"), configured, &ProviderSettings::model), "gpt-x");
  // An empty string counts as a given text and wins over the record; only nullopt moves on to
  // llama-3.
  EXPECT_EQ(or_fallback_text(std::optional<std::string>(""), configured, &ProviderSettings::model), "");
  EXPECT_EQ(or_fallback_text(std::nullopt, configured, &ProviderSettings::model), "llama-3");
  EXPECT_EQ(or_fallback_text(std::nullopt, no_model, &ProviderSettings::model), std::nullopt);
  // An absent record ends the same way as a record without a model: nullopt, with no member read.
  EXPECT_EQ(or_fallback_text(std::nullopt, std::optional<ProviderSettings>(), &ProviderSettings::model), std::nullopt);
}

}  // namespace
}  // namespace tavik::summarize
