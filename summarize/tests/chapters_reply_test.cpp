/*
 * Checks parse_chapters_reply, which turns an already parsed JSON value into chapters. A chapter
 * may be an object or an array of two or three elements, and one bad element fails the whole list.
 * Start text is not checked and the order is kept, so a caller that needs real stamps or time
 * order must see to that itself.
 */
#include "tavik/summarize/chapters_reply.h"

#include <gtest/gtest.h>

#include "tavik/json/json.h"

namespace tavik::summarize {
namespace {

// Errors are placed in the compact text of the value, whose object keys
// come in byte order.
struct ReplyCase {
  std::string name;
  std::string chapters;  // the `chapters` member as JSON
  std::string read;      // "title|start|summary" per chapter ("-" for none) joined by ";", or the error
};

std::string read_text(const std::string& chapters) {
  // The input must be valid JSON, since value() throws on a parse error; the cases are about
  // shape, not syntax.
  auto list = parse_chapters_reply(json::parse(chapters).value());
  if (!list) return list.error().to_string();
  std::string out;
  for (const Chapter& chapter : *list) {
    out += (out.empty() ? "" : ";") + chapter.title + "|" + chapter.start_hms + "|" + chapter.summary.value_or("-");
  }
  return out;
}

class ChapterReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ChapterReplies, ReadInEitherFormOrFailWhole) { EXPECT_EQ(read_text(GetParam().chapters), GetParam().read); }

// Columns refer to the rewritten text with sorted keys, not to the input shown. In NumericSummary
// the text becomes `[{"start_hms":"1","summary":5,"title":"A"}]`, where the 5 is at column 29; in
// the input it is at column 41. When the value as a whole is not a list, as in the last three
// cases, the message has no position.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChapterReplies,
    ::testing::Values(
        ReplyCase{"Empty", "[]", ""},
        ReplyCase{"Objects",
                  R"([{"title":"Intro","start_hms":"00:00:00","summary":"Hi"},{"title":"Plan","start_hms":"00:05:10"}])",
                  "Intro|00:00:00|Hi;Plan|00:05:10|-"},
        ReplyCase{"ExtraMembersIgnored", R"([{"index":1,"title":"A","end_hms":"x","start_hms":"1","summary":null}])",
                  "A|1|-"},
        ReplyCase{"AnyStartText", R"([{"title":"A","start_hms":"about a minute in"}])", "A|about a minute in|-"},
        ReplyCase{"ArrayForms", R"([["A","00:00:01"],["B","00:00:02","Sum"],["C","00:00:03",null]])",
                  "A|00:00:01|-;B|00:00:02|Sum;C|00:00:03|-"},
        ReplyCase{"OrderKept", R"([["Late","01:00:00"],["Early","00:00:00"]])", "Late|01:00:00|-;Early|00:00:00|-"},
        ReplyCase{"NumericSummary", R"([{"title":"A","start_hms":"1","summary":5}])",
                  "invalid type: integer `5`, expected a string at line 1 column 29"},
        ReplyCase{"SecondsAsNumber", R"([{"start_hms":90,"title":"A"}])",
                  "invalid type: integer `90`, expected a string at line 1 column 16"},
        ReplyCase{"MissingTitle", R"([{"start_hms":"1"}])", "missing field `title` at line 1 column 18"},
        ReplyCase{"OneElementArray", R"([["A"]])", "invalid length 1, expected struct Chapter with 3 elements at line 1 column 6"},
        ReplyCase{"FourElementArray", R"([["A","1","s","x"]])", "trailing characters at line 1 column 15"},
        ReplyCase{"TextElement", R"(["A"])", R"(invalid type: string "A", expected struct Chapter at line 1 column 4)"},
        ReplyCase{"NullElement", R"([null])", "invalid type: null, expected struct Chapter at line 1 column 5"},
        ReplyCase{"LaterBadElementLosesAll", R"([["A","1"],{"title":"B"}])", "missing field `start_hms` at line 1 column 24"},
        ReplyCase{"AnObject", R"({"chapters":[["A","1"]]})", "invalid type: map, expected a sequence"},
        ReplyCase{"Null", "null", "invalid type: null, expected a sequence"},
        ReplyCase{"AText", R"("A")", R"(invalid type: string "A", expected a sequence)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::summarize
