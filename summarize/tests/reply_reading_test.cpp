// Tolerant reading of classic and sectioned summary replies.

#include "tavik/summarize/reply_reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::summarize {
namespace {

// The readers under test take parsed JSON, so every input has to be well-formed; only its shape
// and content may be odd.
json::Value value(std::string_view text) { return json::parse(text).value(); }

// An omitted owner or due is expected as nullopt, not as an empty string, and the two compare as
// different.
ActionItem reply_task(std::string text, std::optional<std::string> owner = std::nullopt,
                      std::optional<std::string> due = std::nullopt) {
  return ActionItem{std::move(text), std::move(owner), std::move(due)};
}

// A text of nullopt means the element has nothing usable, which is what makes the list readers
// drop it.
struct TextCase {
  std::string name;
  std::string json;
  std::optional<std::string> text;
};

class ItemObjectText : public ::testing::TestWithParam<TextCase> {};
TEST_P(ItemObjectText, GivesTheElementText) { EXPECT_EQ(item_object_text(value(GetParam().json)), GetParam().text); }
// Numbers and booleans give their JSON spelling, strings are cleaned, and blank strings, null and
// arrays give nothing. Objects are searched for text, then item, then value, and the value found
// is read by the same rules, so {"text":{"value":7}} leads through the inner object to 7. An
// object without a usable key is written out as JSON with its entities decoded, which is why {}
// gives the two characters {} instead of nullopt.
INSTANTIATE_TEST_SUITE_P(
    ListElements, ItemObjectText,
    ::testing::Values(
        TextCase{"Number", "42", "42"}, TextCase{"NegativeNumber", "-7", "-7"}, TextCase{"Fraction", "2.5", "2.5"},
        TextCase{"Boolean", "true", "true"}, TextCase{"StringCleaned", R"(" <b>x</b> ")", "x"},
        TextCase{"EmptyString", R"("")", std::nullopt}, TextCase{"WhiteSpaceString", R"(" \t ")", std::nullopt},
        TextCase{"Null", "null", std::nullopt}, TextCase{"ArrayNotFlattened", R"(["a"])", std::nullopt},
        TextCase{"TextKey", R"({"text":"t","item":"i","value":"v"})", "t"},
        TextCase{"ItemKey", R"({"item":"i","value":"v"})", "i"}, TextCase{"ValueKey", R"({"value":"v","note":1})", "v"},
        TextCase{"NestedTextKey", R"({"text":{"value":7}})", "7"},
        // The first present key decides; an unusable value
        // gives the whole object, keys in byte order.
        TextCase{"UnusableFirstKeyGivesTheObject", R"({"text":null,"item":"i"})", R"({"item":"i","text":null})"},
        TextCase{"NoTextKeyGivesSortedJson", R"({"zeta":1,"alpha":"a &amp; b"})", R"({"alpha":"a & b","zeta":1})"},
        TextCase{"EmptyObject", "{}", "{}"}),
    [](const auto& info) { return info.param.name; });

// A single text field has no way to say it is unusable: null becomes the empty string, and an
// array becomes its own JSON text.
TEST(ReadTextField, GivesEveryValueAText) {
  EXPECT_EQ(read_text_field(value("null")), "");
  EXPECT_EQ(read_text_field(value("42")), "42");
  EXPECT_EQ(read_text_field(value(R"(["a","b"])")), R"(["a","b"])");
  // Cleaning removes the tags and outer spaces but leaves the line break and the dash, since a
  // text field is not a list.
  EXPECT_EQ(read_text_field(value(R"(" <p>Done.</p>\n- not split ")")), "Done.\n- not split");
  // Item tags are plain markup here, so both contents run together as ab; only the list readers
  // split on them.
  EXPECT_EQ(read_text_field(value(R"("<item>a</item><item>b</item>")")), "ab");
}

struct ReplyListCase {
  std::string name;
  std::string json;
  std::vector<std::string> items;
};

class ReadTextListField : public ::testing::TestWithParam<ReplyListCase> {};
TEST_P(ReadTextListField, GivesTheItems) { EXPECT_EQ(read_text_list_field(value(GetParam().json)), GetParam().items); }
// A lone string is split into items, but strings inside an array are cleaned and kept whole, line
// breaks included. In UnusableElementsDropped four of the eight elements go (null, two blank
// strings, the nested array), leaving {}, 3, false and v. A lone object is not searched for a text
// key: {"text":"t"} comes back as its JSON, whereas the same lookup inside an array does find v in
// {"value":"v"}.
INSTANTIATE_TEST_SUITE_P(
    Lists, ReadTextListField,
    ::testing::Values(ReplyListCase{"Null", "null", {}}, ReplyListCase{"StringOfLines", R"("- a\n- b")", {"a", "b"}},
                      ReplyListCase{"WrappedItemsInAString", R"("<item>a</item> x <item>b")", {"a", "b"}},
                      ReplyListCase{"ArrayElementsAreNotSplit",
                                    R"(["<b>one</b>\nline two","<item>x</item>"])",
                                    {"one\nline two", "x"}},
                      ReplyListCase{"UnusableElementsDropped",
                                    R"([null,"",  "  ",["nested"],{},3,false,{"value":"v"}])",
                                    {"{}", "3", "false", "v"}},
                      ReplyListCase{"ObjectElementWithoutTextKey", R"([{"b":2,"a":1}])", {R"({"a":1,"b":2})"}},
                      ReplyListCase{"NumberAlone", "17", {"17"}}, ReplyListCase{"BooleanAlone", "false", {"false"}},
                      ReplyListCase{"ObjectAlone", R"({"text":"t"})", {R"({"text":"t"})"}}),
    [](const auto& info) { return info.param.name; });

struct ActionCase {
  std::string name;
  std::string json;
  std::vector<ActionItem> items;
};

class ReadActionItemsField : public ::testing::TestWithParam<ActionCase> {};
TEST_P(ReadActionItemsField, GivesTheTasks) {
  EXPECT_EQ(read_action_items_field(value(GetParam().json)), GetParam().items);
}
// An element survives only with a non-empty task. The presence of a key decides, not its value: an
// empty task hides the text beside it, and a null owner hides the assignee. Owner and due are read
// like element texts, so the number 5 becomes "5" and " Bo " is trimmed. Bare strings, numbers and
// booleans become tasks without owner or due. Unlike the text lists, a lone object or number gives
// no items at all; a lone string is still split.
INSTANTIATE_TEST_SUITE_P(
    ActionItems, ReadActionItemsField,
    ::testing::Values(
        ActionCase{"FullObjects",
                   R"([{"task":"Ship","owner":"Ann","due":"Fri","extra":1},{"task":"Test"}])",
                   {reply_task("Ship", "Ann", "Fri"), reply_task("Test")}},
        ActionCase{"TaskUnderOtherKeys",
                   R"([{"text":"t"},{"item":"i"},{"description":"d"}])",
                   {reply_task("t"), reply_task("i"), reply_task("d")}},
        ActionCase{"EmptyTaskWithTextIsDropped", R"([{"task":"","text":"fallback"}])", {}},
        ActionCase{"OwnerOnlyIsDropped", R"([{"owner":"Ann"},{}])", {}},
        ActionCase{
            "NullOwnerDoesNotFallBackToAssignee", R"([{"task":"a","owner":null,"assignee":"Bo"}])", {reply_task("a")}},
        ActionCase{"AssigneeAlone", R"([{"task":"a","assignee":" Bo "}])", {reply_task("a", "Bo")}},
        ActionCase{"TaskAsObject", R"([{"task":{"text":"inner"},"due":5}])", {reply_task("inner", std::nullopt, "5")}},
        ActionCase{"BareElements",
                   R"(["  write  ",7,true,null,["x"]])",
                   {reply_task("write"), reply_task("7"), reply_task("true")}},
        ActionCase{"StringOfLines", R"("- one\n- two")", {reply_task("one"), reply_task("two")}},
        ActionCase{"LoneObjectIsNotAnItem", R"({"task":"alone"})", {}}, ActionCase{"Number", "3", {}},
        ActionCase{"Null", "null", {}}),
    [](const auto& info) { return info.param.name; });

// Of the twelve elements five are kept. A blank heading passes only when there is content: the
// empty one with one line stays, the one of three spaces with an empty list goes. The bullets flag
// may be absent, which means false, but "true" as a string or null drops the section. The array
// form takes heading, bullets and content in that order, with the last two optional; an empty
// array or a fourth element drops it.
TEST(ReadSectionsField, DropsOnlyTheUnreadableSections) {
  const auto sections = read_sections_field(value(R"([
    {"heading":"Pricing","bullets":true,"content":["a","b"]},
    {"heading":"","content":["kept for its content"]},
    {"heading":"   ","content":[]},
    {"heading":"Bad flag","bullets":"true","content":["x"]},
    {"heading":"Null flag","bullets":null},
    {"content":["no heading"]},
    ["Positional",false,"one\ntwo"],
    ["Heading only"],
    [],
    ["a",true,[],"extra"],
    "not a section",
    {"heading":{"text":"obj"},"bullets":false}
  ])"));
  // Content follows the text list rules, so "one\ntwo" gives two entries. A heading that is an
  // object is kept as its JSON text and not looked up for its text key.
  const std::vector<Section> expected{
      Section{"Pricing", true, {"a", "b"}},         Section{"", false, {"kept for its content"}},
      Section{"Positional", false, {"one", "two"}}, Section{"Heading only", false, {}},
      Section{R"({"text":"obj"})", false, {}},
  };
  EXPECT_EQ(sections, expected);
  // One section outside an array is not taken as a list of one.
  EXPECT_TRUE(read_sections_field(value(R"({"heading":"single"})")).empty());
}

// Each member goes through its own field reader, so mixed shapes in one reply are fine: the second
// item tag in decisions is unclosed and runs to the end, the null open_questions gives an empty
// list, the number 1 becomes a text, and the unknown member is skipped.
TEST(ParseStructuredSummary, ReadsTheObjectForm) {
  const auto summary = parse_structured_summary(value(R"({
    "tldr": " We &amp; they agreed. ",
    "action_items": [{"task":"Ship","owner":"Ann"}],
    "decisions": "<item>Go</item><item>Stop",
    "open_questions": null,
    "key_topics": ["a", 1],
    "ignored": true})"));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary,
            (SummaryStructured{"We & they agreed.", {reply_task("Ship", "Ann")}, {"Go", "Stop"}, {}, {"a", "1"}}));
}

TEST(ParseStructuredSummary, ReadsThePositionalForm) {
  // Only the first element is required; the four lists after it are empty when the array ends
  // early.
  EXPECT_EQ(parse_structured_summary(value(R"(["only the tldr"])")).value(),
            (SummaryStructured{"only the tldr", {}, {}, {}, {}}));
  // The order is tldr, action_items, decisions, open_questions, key_topics. A plain string in a
  // list position becomes a list of one.
  EXPECT_EQ(parse_structured_summary(value(R"([null,["t"],"d","q",["k"]])")).value(),
            (SummaryStructured{"", {reply_task("t")}, {"d"}, {"q"}, {"k"}}));
  // The tldr key must be there, but its value may be null, which reads as the empty text.
  EXPECT_EQ(parse_structured_summary(value(R"({"tldr":null})")).value(), SummaryStructured{});
}

// Shared by the classic and the sectioned failure suites. The message is the complete error,
// without a position, because the input is already parsed.
struct ReplyShapeCase {
  std::string json;
  std::string message;
};

class StructuredShapeFails : public ::testing::TestWithParam<ReplyShapeCase> {};
TEST_P(StructuredShapeFails, WithTheMessage) {
  const auto summary = parse_structured_summary(value(GetParam().json));
  ASSERT_FALSE(summary) << GetParam().json;
  EXPECT_EQ(summary.error(), GetParam().message);
}
// Only the outer shape can fail a reply: no tldr key, an array with no elements or more than five,
// or a value that is neither object nor array. An empty array reports the expected struct, a sixth
// element reports too many. Strings are quoted in the message, while booleans and numbers stand in
// backticks with their kind named.
INSTANTIATE_TEST_SUITE_P(
    ParseStructuredSummary, StructuredShapeFails,
    ::testing::Values(ReplyShapeCase{R"({"decisions":["a"]})", "missing field `tldr`"},
                      ReplyShapeCase{"[]", "invalid length 0, expected struct SummaryStructured with 5 elements"},
                      ReplyShapeCase{R"(["a",[],[],[],[],[]])", "invalid length 6, expected fewer elements in array"},
                      ReplyShapeCase{R"("just text")",
                                     "invalid type: string \"just text\", expected struct SummaryStructured"},
                      ReplyShapeCase{"null", "invalid type: null, expected struct SummaryStructured"},
                      ReplyShapeCase{"true", "invalid type: boolean `true`, expected struct SummaryStructured"},
                      ReplyShapeCase{"-4", "invalid type: integer `-4`, expected struct SummaryStructured"},
                      ReplyShapeCase{"1.5", "invalid type: floating point `1.5`, expected struct SummaryStructured"}));

TEST(ParseSectionedSummary, ReadsBothForms) {
  // The stray 5 among the sections is dropped without failing the reply, and the blank due is
  // expected as nullopt.
  const auto summary = parse_sectioned_summary(value(R"({
    "exec_summary": " Pricing stays. ",
    "sections": [{"heading":"Pricing","bullets":true,"content":["Keep tiers"]}, 5],
    "action_items": [{"task":"Draft","owner":"Lee","due":" "}]})"));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (SectionedSummary{
                          "Pricing stays.", {Section{"Pricing", true, {"Keep tiers"}}}, {reply_task("Draft", "Lee")}}));
  // The object stands in the sections position but is no list, so it gives no sections; the action
  // items are left off and come out empty.
  EXPECT_EQ(parse_sectioned_summary(value(R"(["  ",{"heading":"x"}])")).value(), (SectionedSummary{"", {}, {}}));
}

class SectionedShapeFails : public ::testing::TestWithParam<ReplyShapeCase> {};
TEST_P(SectionedShapeFails, WithTheMessage) {
  const auto summary = parse_sectioned_summary(value(GetParam().json));
  ASSERT_FALSE(summary) << GetParam().json;
  EXPECT_EQ(summary.error(), GetParam().message);
}
// A classic reply handed to the sectioned parser is refused through its missing exec_summary, so
// the two forms cannot be mixed up silently. The array limit here is three, and one to three
// elements are accepted.
INSTANTIATE_TEST_SUITE_P(
    ParseSectionedSummary, SectionedShapeFails,
    ::testing::Values(ReplyShapeCase{R"({"tldr":"classic"})", "missing field `exec_summary`"},
                      ReplyShapeCase{"[]", "invalid length 0, expected struct SectionedSummary with 3 elements"},
                      ReplyShapeCase{R"(["a",[],[],1])", "invalid length 4, expected fewer elements in array"},
                      ReplyShapeCase{"7", "invalid type: integer `7`, expected struct SectionedSummary"}));

}  // namespace
}  // namespace tavik::summarize
