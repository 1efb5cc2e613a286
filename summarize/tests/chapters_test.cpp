// Chapters and analysis results: exact pretty text, array forms and the
// reading errors.

#include "tavik/summarize/chapters.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tavik::summarize {
namespace {

// Compares the written text exactly and then reads the same text back, so a change in member
// order, indentation or escaping shows up even if reading would still accept it.
TEST(SessionChapters, WritesThePrettyDocumentAndReadsItBack) {
  const SessionChapters chapters{
      2,
      "s1",
      "gpt",
      1700000000,
      {Chapter{"Intro", "00:00:00", std::nullopt}, Chapter{"Plan \"B\"", "01:02:03", "Next\tsteps"}}};
  // In a raw string `\"` and `\t` are two characters each, which is how the quote and the tab must
  // appear in JSON. A missing summary is written as null, not left out.
  const std::string text = R"({
  "schema_version": 2,
  "session_id": "s1",
  "model": "gpt",
  "generated_at_unix_seconds": 1700000000,
  "chapters": [
    {
      "title": "Intro",
      "start_hms": "00:00:00",
      "summary": null
    },
    {
      "title": "Plan \"B\"",
      "start_hms": "01:02:03",
      "summary": "Next\tsteps"
    }
  ]
})";
  EXPECT_EQ(serialize_session_chapters(chapters).value(), text);
  EXPECT_EQ(parse_session_chapters(text).value(), chapters);
}

TEST(SessionChapters, AnEmptyListIsAnEmptyArray) {
  // The version 7 and the time -1 are both read back: the reader does not insist on a particular
  // schema version, and the time is signed.
  const SessionChapters chapters{7, "s", "m", -1, {}};
  const std::string text =
      "{\n  \"schema_version\": 7,\n  \"session_id\": \"s\",\n  \"model\": \"m\",\n"
      "  \"generated_at_unix_seconds\": -1,\n  \"chapters\": []\n}";
  EXPECT_EQ(serialize_session_chapters(chapters).value(), text);
  EXPECT_EQ(parse_session_chapters(text).value(), chapters);
}

TEST(AnalysisResult, WritesThePrettyDocumentAndReadsItBack) {
  // The model is not set here, and the expected text has no "model" member at all. That differs
  // from a chapter's summary, which is written as null when missing.
  const AnalysisResult result{"adhoc", "Ad Hoc", "# Risks\n- none", 1767000000};
  const std::string text =
      "{\n  \"prompt_id\": \"adhoc\",\n  \"prompt_name\": \"Ad Hoc\",\n  \"markdown\": \"# Risks\\n- none\",\n"
      "  \"generated_at_unix_seconds\": 1767000000\n}";
  EXPECT_EQ(serialize_analysis_result(result).value(), text);
  EXPECT_EQ(parse_analysis_result(text).value(), result);
  // The array form gives the fields in the order they are written, without names. The `\n` in the
  // raw string is a JSON escape that becomes a real newline.
  EXPECT_EQ(parse_analysis_result(R"(["adhoc","Ad Hoc","# Risks\n- none",1767000000])").value(), result);
}

TEST(AnalysisResult, NamesItsModelAndStillReadsFilesWrittenWithoutOne) {
  // The model is the fifth and last field. Staying last matters for the array form, where a
  // shorter array can only lack elements at its end.
  AnalysisResult result{"builtin:pm", "PM", "text", 5, "qwen-custom"};
  const std::string text =
      "{\n  \"prompt_id\": \"builtin:pm\",\n  \"prompt_name\": \"PM\",\n  \"markdown\": \"text\",\n"
      "  \"generated_at_unix_seconds\": 5,\n  \"model\": \"qwen-custom\"\n}";
  EXPECT_EQ(serialize_analysis_result(result).value(), text);
  EXPECT_EQ(parse_analysis_result(text).value(), result);
  EXPECT_EQ(parse_analysis_result(R"(["builtin:pm","PM","text",5,"qwen-custom"])").value(), result);
  // Older files end at the time: they read without a model.
  result.model.reset();
  // Reads both older forms, the object without "model" and the array of four, and expects an unset
  // model rather than an empty one.
  EXPECT_EQ(parse_analysis_result(R"({"prompt_id":"builtin:pm","prompt_name":"PM","markdown":"text",)"
                                  R"("generated_at_unix_seconds":5})")
                .value(),
            result);
  EXPECT_EQ(parse_analysis_result(R"(["builtin:pm","PM","text",5])").value(), result);
}

struct ChapterCase {
  std::string name;
  std::string input;
  Chapter expected;
};

class ChapterReads : public ::testing::TestWithParam<ChapterCase> {};
TEST_P(ChapterReads, ToTheRecord) {
  // Reads a single chapter straight from a Reader, without a list or document around it.
  json::Reader reader(GetParam().input);
  const auto chapter = deserialize_chapter(reader);
  ASSERT_TRUE(chapter) << chapter.error().to_string();
  EXPECT_EQ(*chapter, GetParam().expected);
}
// Members may come in another order, and an unknown one ("u") is skipped along with its nested
// value. A missing summary, a null one and an array of two elements give the same unset summary.
// The start text is taken as it is, even "x".
INSTANTIATE_TEST_SUITE_P(SessionChapters, ChapterReads,
                         ::testing::Values(ChapterCase{"SummaryAbsent", R"({"start_hms":"1:00","title":"t"})",
                                                       Chapter{"t", "1:00", std::nullopt}},
                                           ChapterCase{"SummaryNull",
                                                       R"({"title":"t","start_hms":"x","summary":null,"u":[{}]})",
                                                       Chapter{"t", "x", std::nullopt}},
                                           ChapterCase{"ArrayOfTwo", R"(["t","x"])", Chapter{"t", "x", std::nullopt}},
                                           ChapterCase{"ArrayOfThree", R"(["t","x","s"])", Chapter{"t", "x", "s"}}),
                         [](const auto& info) { return info.param.name; });

// Shared by the session-chapter and analysis suites.
struct ErrorCase {
  std::string input;
  std::string error;  // the whole text, position included
};

class ChaptersRefuse : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(ChaptersRefuse, WithTheReaderText) {
  const auto read = parse_session_chapters(GetParam().input);
  ASSERT_FALSE(read) << GetParam().input;
  EXPECT_EQ(read.error().to_string(), GetParam().error);
}
// The column is how far the reader had got when it noticed the problem. A missing field is noticed
// at the closing brace (81 in the second case) and a duplicate at the end of the repeated key,
// before its value is read (50). A surplus array element is reported where it begins (28).
// 9223372036854775808 is one more than the largest signed 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    SessionChapters, ChaptersRefuse,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{R"({"schema_version":2,"session_id":"s","generated_at_unix_seconds":1,"chapters":[]})",
                  "missing field `model` at line 1 column 81"},
        ErrorCase{R"([2,"s","m",1,[{"title":"t"}]])", "missing field `start_hms` at line 1 column 27"},
        ErrorCase{R"([2,"s","m",1,[{"title":"t","start_hms":"0","title":"u"}]])",
                  "duplicate field `title` at line 1 column 50"},
        ErrorCase{R"([2,"s","m",1,[["t"]]])",
                  "invalid length 1, expected struct Chapter with 3 elements at line 1 column 19"},
        ErrorCase{R"([2,"s","m",1,[["t","0","s",4]]])", "trailing characters at line 1 column 28"},
        ErrorCase{R"([2,"s","m"])",
                  "invalid length 3, expected struct SessionChapters with 5 elements at line 1 column 11"},
        ErrorCase{R"([2,"s","m",1,null])", "invalid type: null, expected a sequence at line 1 column 17"},
        ErrorCase{R"([2,"s","m",9223372036854775808,[]])",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
        ErrorCase{R"("chapters")",
                  "invalid type: string \"chapters\", expected struct SessionChapters at line 1 column 10"},
        ErrorCase{R"([2,"s","m",1,[]] x)", "trailing characters at line 1 column 18"}));

class AnalysisRefuses : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(AnalysisRefuses, WithTheReaderText) {
  const auto read = parse_analysis_result(GetParam().input);
  ASSERT_FALSE(read) << GetParam().input;
  EXPECT_EQ(read.error().to_string(), GetParam().error);
}
// An array that is too short is told to have 5 elements, although 4 are accepted because the model
// is optional. For the same reason the first case reports `markdown` as missing and does not
// mention `model`.
INSTANTIATE_TEST_SUITE_P(
    AnalysisResult, AnalysisRefuses,
    ::testing::Values(
        ErrorCase{R"({"prompt_id":"p","prompt_name":"n","generated_at_unix_seconds":1})",
                  "missing field `markdown` at line 1 column 65"},
        ErrorCase{R"({"prompt_id":"p","prompt_id":"q"})", "duplicate field `prompt_id` at line 1 column 28"},
        ErrorCase{R"(["p","n"])",
                  "invalid length 2, expected struct AnalysisResult with 5 elements at line 1 column 9"},
        ErrorCase{R"({"prompt_id":null})", "invalid type: null, expected a string at line 1 column 17"},
        ErrorCase{"true", "invalid type: boolean `true`, expected struct AnalysisResult at line 1 column 4"}));

// The chapter list under "chapters": each input with the list read or the
// exact error (the position is the reader's).
struct ListCase {
  std::string name;
  std::string input;
  // Holding chapters means that the read must succeed, holding a string means that it must fail
  // with exactly that text.
  std::variant<std::vector<Chapter>, std::string> expected;
};

class ChapterLists : public ::testing::TestWithParam<ListCase> {};
TEST_P(ChapterLists, ReadWholeOrNotAtAll) {
  const auto read = json::read<std::vector<Chapter>>(GetParam().input);
  // get_if gives null when the variant holds the list, which selects the success branch.
  if (const auto* error = std::get_if<std::string>(&GetParam().expected)) {
    ASSERT_FALSE(read) << GetParam().input;
    EXPECT_EQ(read.error().to_string(), *error);
  } else {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, std::get<std::vector<Chapter>>(GetParam().expected));
  }
}
// Here the text is read directly, so columns count in the input as written: the 725 ends at column
// 29. Even a null in place of the list has a position, unlike in parse_chapters_reply. An empty
// title and the start "12:5" pass, and the order is left alone. ANumberElement shows that a good
// first chapter is lost when a later element is bad.
INSTANTIATE_TEST_SUITE_P(
    Chapters, ChapterLists,
    ::testing::Values(
        ListCase{"AllThree", R"([{"title":"A","start_hms":"00:12:05","summary":"B"}])",
                 std::vector<Chapter>{{"A", "00:12:05", "B"}}},
        ListCase{"FormNotChecked", R"([{"title":"","start_hms":"12:5"},["t",""]])",
                 std::vector<Chapter>{{"", "12:5", std::nullopt}, {"t", "", std::nullopt}}},
        ListCase{"StartMsSkipped", R"([{"title":"A","start_ms":0,"start_hms":"00:00:00"}])",
                 std::vector<Chapter>{{"A", "00:00:00", std::nullopt}}},
        ListCase{"NotSorted", R"([["B","00:10:00"],["A","00:00:00"]])",
                 std::vector<Chapter>{{"B", "00:10:00", std::nullopt}, {"A", "00:00:00", std::nullopt}}},
        ListCase{"Empty", "[]", std::vector<Chapter>{}},
        ListCase{"MissingTitle", R"([{"start_hms":"00:00:00"}])", "missing field `title` at line 1 column 25"},
        ListCase{"MissingStart", R"([{"title":"Intro"}])", "missing field `start_hms` at line 1 column 18"},
        ListCase{"StartAsNumber", R"([{"title":"A","start_hms":725}])",
                 "invalid type: integer `725`, expected a string at line 1 column 29"},
        ListCase{"TitleNull", R"([{"title":null,"start_hms":"0"}])",
                 "invalid type: null, expected a string at line 1 column 14"},
        ListCase{"SummaryNumber", R"([["t","0",3]])",
                 "invalid type: integer `3`, expected a string at line 1 column 11"},
        ListCase{"OneElement", R"([["Intro"]])",
                 "invalid length 1, expected struct Chapter with 3 elements at line 1 column 10"},
        ListCase{"TitleTwice", R"([{"title":"a","title":"b","start_hms":"0"}])",
                 "duplicate field `title` at line 1 column 21"},
        ListCase{"ANumberElement", R"([{"title":"A","start_hms":"00:00:00"}, 7])",
                 "invalid type: integer `7`, expected struct Chapter at line 1 column 40"},
        ListCase{"Null", "null", "invalid type: null, expected a sequence at line 1 column 4"}),
    [](const auto& info) { return info.param.name; });

// serialize_chapters_view writes one member, "chapters", into an object that the caller has
// already opened and must close. Other members can be written before it, as "session_id" is here.
TEST(ChaptersView, WritesEveryChapterWithItsSummaryOrNull) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("session_id");
  writer.string("s1");
  serialize_chapters_view(writer, {{"Intro", "00:00:00", std::nullopt}, {"Q\"&A", "00:05:10", "Line\nbreak"}});
  writer.end_object();
  EXPECT_EQ(writer.take_text(),
            R"({"session_id":"s1","chapters":[{"title":"Intro","start_hms":"00:00:00","summary":null},)"
            R"({"title":"Q\"&A","start_hms":"00:05:10","summary":"Line\nbreak"}]})");

  json::Writer empty(json::Style::Compact);
  empty.begin_object();
  // With no chapters the member is still written, as an empty array, so a reader of the view finds
  // the key in both cases. It is also the object's first member here, so no comma may precede it.
  serialize_chapters_view(empty, {});
  empty.end_object();
  EXPECT_EQ(empty.take_text(), R"({"chapters":[]})");
}

}  // namespace
}  // namespace tavik::summarize
