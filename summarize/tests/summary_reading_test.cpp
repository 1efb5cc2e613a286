// Reading summary.json of every version: round trips of the golden
// documents, the version decision, version-1 conversion, the failure table
// and the tolerant content members.

#include "tavik/summarize/summary_reading.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/summarize/reply_reading.h"
#include "tavik/summarize/reply_text.h"
#include "test_text.h"

namespace tavik::summarize {
namespace {

using test_text::golden;

// A current-form document: the three required members, a tldr, then
// `members` (each with its leading comma).
std::string current(std::string_view members) {
  // Members passed in come after the base ones, so a name given again, such as a second "tldr",
  // stands later in the document and is the one that counts.
  return std::string(R"({"v":2,"session_id":"s","generated_at_unix_seconds":0,"tldr":"t")") + std::string(members) +
         "}";
}

// A document that unexpectedly reads yields the word "read", which matches none of the expected
// messages, so the failure case shows a plain mismatch.
std::string read_error(std::string_view text) {
  const auto read = read_session_summary(text);
  if (read) return "read";
  return read.error().to_string();
}

// Writing back what was read must give the same bytes, so reader and writer are checked together:
// a member the reader loses, a changed member order or different white space all show up here.
class GoldenRoundTrip : public ::testing::TestWithParam<std::string> {};
TEST_P(GoldenRoundTrip, ReadsAndWritesBackByteForByte) {
  const std::string text = golden(GetParam());
  ASSERT_FALSE(text.empty()) << GetParam();
  const auto summary = read_session_summary(text);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(write_session_summary(*summary), text);
  EXPECT_TRUE(summary_json_is_v2(text));
}
// "version1_converted.json" is the result expected from converting the version 1 golden further
// down. Listing it here shows that a converted document is already in its final form and does not
// change on the next save.
INSTANTIATE_TEST_SUITE_P(SummaryDocument, GoldenRoundTrip,
                         ::testing::Values("current_full.json", "current_minimal.json", "version1_converted.json"));

TEST(SummaryDocument, TheFullGoldenReadsEveryMember) {
  const SessionSummary summary = read_session_summary(golden("current_full.json")).value();
  EXPECT_EQ(summary.produced_by, (ProducedBy{"studio-pc", "anthropic", "claude-sonnet"}));
  // Stored text keeps its decoded characters through the read.
  EXPECT_EQ(summary.tldr, "Latency stays < 200 ms & the beta ships on Friday.");
  EXPECT_EQ(summary.decisions[1], "Keep <b> tags out of the notes");
  // A wrong count stops the test here, before elements 2 and 3 are indexed; indexing past the end
  // of a vector is undefined.
  ASSERT_EQ(summary.action_items.size(), 4u);
  EXPECT_EQ(summary.action_items[2], (ActionItem{"Check the \"p95\" graph", "Jürgen", std::nullopt}));
  EXPECT_EQ(summary.action_items[3], (ActionItem{"Renew the certificate", std::nullopt, "2026-03-01"}));
  ASSERT_EQ(summary.chapters.size(), 4u);
  EXPECT_EQ(summary.chapters[1], (SummaryChapter{"Latency review", 330000, "p95 is at 180 ms."}));
  // A chapter without a start time is read as nullopt, not as 0, which would place it at the
  // beginning.
  EXPECT_EQ(summary.chapters[3], (SummaryChapter{"Wrap-up", std::nullopt, "Owners confirmed."}));
  EXPECT_EQ(summary.skipped[1], (SkippedWindow{90000, 45000}));
  EXPECT_EQ(summary.turn_count, 184u);
  EXPECT_TRUE(summary.user_edited);
  EXPECT_EQ(summary.language, "en");
  EXPECT_EQ(summary.source_inputs_hash->size(), 64u);
}

TEST(SummaryDocument, TheVersionOneGoldenConvertsAndWritesTheCurrentForm) {
  const std::string text = golden("version1.json");
  // False here means only that the text is not in the current form; the read below still accepts
  // it and converts it.
  EXPECT_FALSE(summary_json_is_v2(text));
  const auto summary = read_session_summary(text);
  ASSERT_TRUE(summary) << summary.error().to_string();
  SessionSummary expected;
  expected.session_id = "2025-11-03_09-30-00";
  expected.generated_at_unix_seconds = 1762162200;
  expected.produced_by = ProducedBy{"", "openai", "gpt-4o-mini"};
  expected.tldr = "The team agreed on the Q1 roadmap.";
  expected.action_items = {ActionItem{"Draft the roadmap", "Ravi", "Monday"},
                           ActionItem{"Share the notes", std::nullopt, std::nullopt}};
  expected.decisions = {"Ship the mobile beta first"};
  expected.open_questions = {"Who owns billing?", "When is the offsite?"};
  expected.key_topics = {"Roadmap", "Hiring"};
  expected.markdown = "# Planning\n\n**TL;DR.** The team agreed on the Q1 roadmap.\n\n";
  expected.source_inputs_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // Its extra member is not carried into the current form.
  EXPECT_EQ(*summary, expected);
  EXPECT_EQ(write_session_summary(*summary), golden("version1_converted.json"));
}

TEST(SummaryDocument, MembersTheFormatDoesNotDefineAreDroppedOnRead) {
  // A newer build's document reads; written again it holds the defined
  // members only, ending where the format ends.
  const SessionSummary summary = read_session_summary(golden("newer_build.json")).value();
  EXPECT_EQ(summary.session_id, "2026-03-01_08-00-00");
  EXPECT_EQ(summary.language, "de");
  const std::string written = write_session_summary(summary);
  for (const std::string_view dropped : {"sentiment", "highlights", "agenda_id", "Session_id"}) {
    EXPECT_EQ(written.find(dropped), std::string::npos) << dropped;
  }
  // The ending fixes two things at once: the language is the last member written, and nothing from
  // the newer build follows it.
  EXPECT_TRUE(written.ends_with("  \"turn_count\": 3,\n  \"language\": \"de\"\n}")) << written;
  EXPECT_EQ(read_session_summary(written).value(), summary);
  EXPECT_TRUE(serialize_session_summary_view(summary).ends_with(R"("turn_count":3,"language":"de"})"));

  const std::string text =
      R"({"zeta":{"b":1},"v":2,"session_id":"s","structured":{"tldr":"old"},)"
      R"("generated_at_unix_seconds":5,"tldr":"t","schema_version":1,"mid":-2.5})";
  // Because "v" is 2, "structured" and "schema_version" are just two more members the current form
  // does not define, even though the first format uses both names. The input order does not matter
  // either: here "v" comes second.
  const std::string rewritten = write_session_summary(read_session_summary(text).value());
  for (const std::string_view dropped : {"zeta", "structured", "schema_version", "mid"}) {
    EXPECT_EQ(rewritten.find(dropped), std::string::npos) << dropped;
  }
}

TEST(SummaryDocument, AnEntityDecodedFromTheReplySurvivesLoading) {
  // The reply reader decodes "&lt;" into "<". Cleaning the stored text a
  // second time would take that "<" for the start of a tag and drop the
  // rest of the sentence on every load, and for good at the next save.
  const json::Value reply = json::parse(R"({"tldr":"Latency stays &lt; 200 ms &amp; the beta ships."})").value();
  SessionSummary summary;
  summary.session_id = "s";
  summary.tldr = parse_structured_summary(reply).value().tldr;
  ASSERT_EQ(summary.tldr, "Latency stays < 200 ms & the beta ships.");
  // This pins the premise: a second cleaning really would cut this sentence. If the cleaner
  // stopped doing so, the test would end here and not pass without proving anything.
  ASSERT_EQ(clean_reply_text(summary.tldr), "Latency stays");
  EXPECT_EQ(read_session_summary(write_session_summary(summary)).value().tldr, summary.tldr);
}

TEST(SummaryDocument, StoredContentIsNotCleanedAgain) {
  // Text the engine stored after decoding entities reads back as written,
  // however often the summary is loaded and saved.
  const std::string text = current(
      R"(,"decisions":["a &amp; b < c","<i>kept</i>"],"key_topics":"- x &lt; y\n- z","open_questions":["  padded  "])");
  SessionSummary summary = read_session_summary(text).value();
  EXPECT_EQ(summary.decisions, (std::vector<std::string>{"a &amp; b < c", "<i>kept</i>"}));
  // Reading still normalises shape: a bulleted string becomes a list with the "- " marks removed,
  // and outer spaces go, as "  padded  " shows. Entities and tags inside the text are left as they
  // are.
  EXPECT_EQ(summary.key_topics, (std::vector<std::string>{"x &lt; y", "z"}));
  EXPECT_EQ(summary.open_questions, (std::vector<std::string>{"padded"}));
  // Each round starts from the result of the one before, so a change that adds up over several
  // saves would show, not only one made by the first.
  for (int round = 0; round < 3; ++round) {
    const SessionSummary again = read_session_summary(write_session_summary(summary)).value();
    EXPECT_EQ(again, summary);
    summary = again;
  }
}

// Pairs a rejected document with the exact error text, so the wording, the backticks and the line
// and column numbers are part of what is checked.
struct FailureCase {
  // The out-of-range numbers stand one step past their limit: 4294967296 is 2^32, one more than a
  // u32 holds, and 9223372036854775808 is 2^63, one more than an i64 holds. A number written with
  // a fraction is refused for an integer member even when it is whole, such as 7.0.
  std::string document;
  // Only one error is reported. Members present are checked first, in key order, so "chapters"
  // beats "markdown" and "user_edited" whatever their order in the text; missing members are
  // looked for after that. {"v":2,"turn_count":-1} therefore complains about the number and not
  // about the absent session_id.
  std::string message;
};

// One bad entry fails the whole document: a chapter of null, a number or an array is an error, and
// so is a chapter object without a string title, which counts as missing when it is 7. A skipped
// window needs both ends, as members or as an array of exactly two.
class SummaryReadFails : public ::testing::TestWithParam<FailureCase> {};
TEST_P(SummaryReadFails, WithTheMessage) { EXPECT_EQ(read_error(GetParam().document), GetParam().message); }
// The version is settled before the other members are looked at. An unsigned integer "v" decides
// alone, so 3 is refused even beside a schema_version of 1, and so are 1 and 0. A "v" of another
// kind, such as 2.0, "2" or -2, counts as absent; then only a schema_version of the integer 1
// selects the first format, which is why "v":"2" with schema_version 1 gets as far as a missing
// session_id.
INSTANTIATE_TEST_SUITE_P(
    SummaryDocument, SummaryReadFails,
    ::testing::Values(
        // The version step.
        FailureCase{"summary: yes", "expected value at line 1 column 1"},
        FailureCase{"{\"v\": 2,\n  \"tldr\": }", "expected value at line 2 column 11"},
        FailureCase{"{}", "summary without a version"}, FailureCase{"[]", "summary without a version"},
        FailureCase{R"("v")", "summary without a version"},
        FailureCase{R"({"schema_version":2})", "summary without a version"},
        FailureCase{R"({"v":2.0})", "summary without a version"},
        FailureCase{R"({"v":-2,"schema_version":"1"})", "summary without a version"},
        FailureCase{R"({"v":3})", "summary v3 is newer than this build reads"},
        FailureCase{R"({"v":3,"schema_version":1})", "summary v3 is newer than this build reads"},
        FailureCase{R"({"v":18446744073709551615})", "summary v18446744073709551615 is newer than this build reads"},
        FailureCase{R"({"v":1,"schema_version":1})", "summary v1 is not a version this build reads"},
        FailureCase{R"({"v":0})", "summary v0 is not a version this build reads"},
        // Version 1.
        FailureCase{R"({"v":"2","schema_version":1})", "missing field `session_id`"},
        FailureCase{R"({"schema_version":1,"generated_at_unix_seconds":1})", "missing field `session_id`"},
        FailureCase{R"({"schema_version":1,"session_id":"s","structured":{"tldr":""}})",
                    "missing field `generated_at_unix_seconds`"},
        FailureCase{R"({"schema_version":1,"session_id":"s","generated_at_unix_seconds":1})",
                    "missing field `structured`"},
        FailureCase{
            R"({"schema_version":1,"session_id":"s","generated_at_unix_seconds":1,"structured":{},"markdown":null})",
            "invalid type: null, expected a string"},
        FailureCase{
            R"({"schema_version":1,"session_id":"s","generated_at_unix_seconds":1,"structured":{"tldr":""},"user_edited":null})",
            "invalid type: null, expected a boolean"},
        // "markdown" comes before "structured" in key order.
        FailureCase{R"({"schema_version":1,"structured":{},"markdown":5})",
                    "invalid type: integer `5`, expected a string"},
        FailureCase{R"({"schema_version":1,"session_id":"s","generated_at_unix_seconds":1,"structured":{}})",
                    "missing field `tldr`"},
        FailureCase{R"({"schema_version":1,"structured":"text"})",
                    "invalid type: string \"text\", expected struct SummaryStructured"},
        FailureCase{R"({"schema_version":1,"generated_at_unix_seconds":1.5})",
                    "invalid type: floating point `1.5`, expected i64"},
        FailureCase{R"({"schema_version":1,"session_id":["s"]})", "invalid type: sequence, expected a string"},
        // The current form: required members, in this order, tldr last.
        FailureCase{R"({"v":2})", "missing field `session_id`"},
        FailureCase{R"({"v":2,"session_id":"s"})", "missing field `generated_at_unix_seconds`"},
        FailureCase{R"({"v":2,"session_id":"s","generated_at_unix_seconds":0})", "missing field `tldr`"},
        FailureCase{R"({"v":2,"Session_id":"s","generated_at_unix_seconds":0,"tldr":""})",
                    "missing field `session_id`"},
        // Members of the wrong kind or range, each expectation once.
        FailureCase{R"({"v":2,"session_id":null,"generated_at_unix_seconds":0,"tldr":""})",
                    "invalid type: null, expected a string"},
        FailureCase{current(R"(,"generated_at_unix_seconds":9223372036854775808)"),
                    "invalid value: integer `9223372036854775808`, expected i64"},
        FailureCase{current(R"(,"generated_at_unix_seconds":1700000000.0)"),
                    "invalid type: floating point `1700000000.0`, expected i64"},
        FailureCase{current(R"(,"turn_count":-1)"), "invalid value: integer `-1`, expected u32"},
        FailureCase{current(R"(,"turn_count":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        FailureCase{current(R"(,"turn_count":"7")"), "invalid type: string \"7\", expected u32"},
        FailureCase{current(R"(,"turn_count":7.0)"), "invalid type: floating point `7.0`, expected u32"},
        FailureCase{current(R"(,"markdown":null)"), "invalid type: null, expected a string"},
        FailureCase{current(R"(,"language":5)"), "invalid type: integer `5`, expected a string"},
        FailureCase{current(R"(,"source_inputs_hash":false)"), "invalid type: boolean `false`, expected a string"},
        FailureCase{current(R"(,"user_edited":"true")"), "invalid type: string \"true\", expected a boolean"},
        FailureCase{current(R"(,"user_edited":null)"), "invalid type: null, expected a boolean"},
        FailureCase{current(R"(,"produced_by":null)"), "invalid type: null, expected struct ProducedBy"},
        FailureCase{current(R"(,"produced_by":"me")"), "invalid type: string \"me\", expected struct ProducedBy"},
        FailureCase{current(R"(,"produced_by":{"model":null})"), "invalid type: null, expected a string"},
        FailureCase{current(R"(,"produced_by":["d","p","m","x"])"),
                    "invalid length 4, expected fewer elements in array"},
        FailureCase{current(R"(,"produced_by":[1])"), "invalid type: integer `1`, expected a string"},
        FailureCase{current(R"(,"chapters":null)"), "invalid type: null, expected a sequence"},
        FailureCase{current(R"(,"chapters":{"title":"A"})"), "invalid type: map, expected a sequence"},
        FailureCase{current(R"(,"chapters":[{"start_ms":0}])"), "missing field `title`"},
        FailureCase{current(R"(,"chapters":["ok",{"title":7}])"), "missing field `title`"},
        FailureCase{current(R"(,"chapters":[{}])"), "missing field `title`"},
        FailureCase{current(R"(,"chapters":[null])"), "a chapter is a string or an object"},
        FailureCase{current(R"(,"chapters":[42])"), "a chapter is a string or an object"},
        FailureCase{current(R"(,"chapters":[["A"]])"), "a chapter is a string or an object"},
        FailureCase{current(R"(,"skipped":{})"), "invalid type: map, expected a sequence"},
        FailureCase{current(R"(,"skipped":[{"end_ms":5}])"), "missing field `start_ms`"},
        FailureCase{current(R"(,"skipped":[{"start_ms":5}])"), "missing field `end_ms`"},
        FailureCase{current(R"(,"skipped":[[]])"), "invalid length 0, expected struct SkippedWindow with 2 elements"},
        FailureCase{current(R"(,"skipped":[[0]])"), "invalid length 1, expected struct SkippedWindow with 2 elements"},
        FailureCase{current(R"(,"skipped":[[0,1,2]])"), "invalid length 3, expected fewer elements in array"},
        FailureCase{current(R"(,"skipped":[{"start_ms":1.5,"end_ms":2}])"),
                    "invalid type: floating point `1.5`, expected u64"},
        FailureCase{current(R"(,"skipped":[{"start_ms":-1,"end_ms":2}])"), "invalid value: integer `-1`, expected u64"},
        FailureCase{current(R"(,"skipped":["0-5"])"), "invalid type: string \"0-5\", expected struct SkippedWindow"},
        // The first failing member in key order wins.
        FailureCase{current(R"(,"user_edited":1,"chapters":null,"markdown":2)"),
                    "invalid type: null, expected a sequence"},
        FailureCase{R"({"v":2,"turn_count":-1})", "invalid value: integer `-1`, expected u32"}));

TEST(SummaryDocument, TheSmallestCurrentDocumentTakesEveryDefault) {
  const SessionSummary summary =
      read_session_summary(R"({"v": 2, "session_id": "s", "generated_at_unix_seconds": 0, "tldr": ""})").value();
  SessionSummary expected;
  // The time of 0 and the empty tldr in the document equal the defaults, so the id is the only
  // member to set.
  expected.session_id = "s";
  EXPECT_EQ(summary, expected);
  EXPECT_FALSE(summary.source_inputs_hash);
  EXPECT_FALSE(summary.language);
}

struct ReadCase {
  std::string name;
  std::string document;
  std::function<void(SessionSummary&)> expect;  // turns the default record into the expected one
};

class SummaryReads : public ::testing::TestWithParam<ReadCase> {};
TEST_P(SummaryReads, ToTheRecord) {
  const auto read = read_session_summary(GetParam().document);
  ASSERT_TRUE(read) << read.error().to_string();
  // The expected record starts with what current() puts into each document; its time of 0 is the
  // default. The case's function then changes only what its extra members should change.
  SessionSummary expected;
  expected.session_id = "s";
  expected.tldr = "t";
  GetParam().expect(expected);
  EXPECT_EQ(*read, expected);
}
// Null is not treated alike everywhere: for language and source_inputs_hash it means absent, for
// tldr it means empty, while for markdown, user_edited, produced_by and chapters it is an error,
// as the failure table shows. When a name appears twice the last one counts.
INSTANTIATE_TEST_SUITE_P(
    SummaryDocument, SummaryReads,
    ::testing::Values(
        ReadCase{
            "VersionTwoBeatsSchemaVersion", current(R"(,"schema_version":1,"structured":{})"),
            [](auto&) {}},
        ReadCase{"NegativeTime", current(R"(,"generated_at_unix_seconds":-5)"),
                 [](auto& s) { s.generated_at_unix_seconds = -5; }},
        ReadCase{"NullTldrIsEmpty", current(R"(,"tldr":null)"), [](auto& s) { s.tldr.clear(); }},
        ReadCase{"LastOfTwoTldrs", current(R"(,"tldr":"second")"), [](auto& s) { s.tldr = "second"; }},
        ReadCase{"NullOptionalsAreAbsent", current(R"(,"language":null,"source_inputs_hash":null)"), [](auto&) {}},
        ReadCase{"ProducedByPartial", current(R"(,"produced_by":{"provider":"x","other":1})"),
                 [](auto& s) { s.produced_by.provider = "x"; }},
        ReadCase{"ProducedByPositional", current(R"(,"produced_by":["d","p"])"),
                 [](auto& s) {
                   // An array fills the members in order and may be short: ["d","p"] leaves the
                   // model empty and [] leaves all three. A fourth element is an error.
                   s.produced_by = ProducedBy{"d", "p", ""};
                 }},
        ReadCase{"ProducedByEmptyArray", current(R"(,"produced_by":[])"), [](auto&) {}},
        ReadCase{"StringChapterKeepsItsSpaces", current(R"(,"chapters":["Intro","  00:01:00 Plan  "])"),
                 [](auto& s) {
                   // A string chapter becomes the title whole. The time at its front is not taken
                   // as a start, and the spaces around it are kept.
                   s.chapters = {SummaryChapter{"Intro", std::nullopt, std::nullopt},
                                 SummaryChapter{"  00:01:00 Plan  ", std::nullopt, std::nullopt}};
                 }},
        ReadCase{"ChapterStarts",
                 current(R"(,"chapters":[{"title":"A","start_hms":"00:05:30"},)"
                         R"({"title":"B","start_hms":"00:05:30","start_ms":1500},)"
                         R"({"title":"C","start_hms":"00:05:30","start_ms":-1},)"
                         R"({"title":"D","start_hms":"00:05:30","start_ms":"1500"},)"
                         R"({"title":"E","start_hms":"5:30"},{"title":"F","start_ms":"1500"},)"
                         R"({"title":"","start_ms":18446744073709551615},{"title":"G","start_hms":7}])"),
                 [](auto& s) {
                   // start_ms wins when it is an unsigned integer; otherwise start_hms is tried.
                   // "00:05:30" is 5 times 60 plus 30, or 330 seconds, so 330000, and it also
                   // serves C, whose start_ms is -1, and D, whose start_ms is text. The string
                   // "5:30", with two parts, gives 0 and not an absent start. F and G have no
                   // usable member at all and stay absent. None of these is an error, and an empty
                   // title is accepted too.
                   s.chapters = {SummaryChapter{"A", 330000, std::nullopt},
                                 SummaryChapter{"B", 1500, std::nullopt},
                                 SummaryChapter{"C", 330000, std::nullopt},
                                 SummaryChapter{"D", 330000, std::nullopt},
                                 SummaryChapter{"E", 0, std::nullopt},
                                 SummaryChapter{"F", std::nullopt, std::nullopt},
                                 SummaryChapter{"", 18446744073709551615ull, std::nullopt},
                                 SummaryChapter{"G", std::nullopt, std::nullopt}};
                 }},
        ReadCase{
            "ChapterSummaryNotAStringAndEndIgnored",
            current(R"(,"chapters":[{"title":"A","summary":5,"end_ms":9},{"title":"B","summary":"s"}])"),
            [](auto& s) {
              // A summary that is not a string is dropped without failing the chapter, unlike a
              // title of the wrong kind, and end_ms is not a member that is read.
              s.chapters = {SummaryChapter{"A", std::nullopt, std::nullopt}, SummaryChapter{"B", std::nullopt, "s"}};
            }},
        ReadCase{"SkippedBothForms", current(R"(,"skipped":[{"start_ms":0,"end_ms":60000,"x":1},[0,60000],[9,1]])"),
                 [](auto& s) {
                   // The window [9,1] is kept as it stands: the reader does not compare the two
                   // ends, so code that uses a window must not take start_ms <= end_ms for
                   // granted. Equal windows are not merged either.
                   s.skipped = {SkippedWindow{0, 60000}, SkippedWindow{0, 60000}, SkippedWindow{9, 1}};
                 }},
        ReadCase{"LoneActionItemObjectGivesNone", current(R"(,"action_items":{"task":"alone"})"), [](auto&) {}},
        ReadCase{"DecisionsAsBulletedString", current(R"(,"decisions":"- Ship\n- Hire")"),
                 [](auto& s) {
                   // One string is split at its line feeds into separate entries. A lone object in
                   // place of the action item list, as in the case above, yields no items.
                   s.decisions = {"Ship", "Hire"};
                 }},
        ReadCase{"ContentOfOtherKinds",
                 current(R"(,"tldr":42,"open_questions":null,"key_topics":[1,{"text":"k"},null],)"
                         R"("action_items":[{"text":"do","assignee":"Bo"},""])"),
                 [](auto& s) {
                   // Content members bend where the others fail: 42 becomes "42", the object gives
                   // its "text", "assignee" fills the owner, and null or empty entries are
                   // skipped. The second tldr replaces the "t" from current().
                   s.tldr = "42";
                   s.key_topics = {"1", "k"};
                   s.action_items = {ActionItem{"do", "Bo", std::nullopt}};
                 }}),
    [](const auto& info) { return info.param.name; });

// The check wants an integer: 2.0 and "2" do not count. It answers false, with no error to handle,
// for an array and for text that breaks off before the closing brace.
TEST(SummaryJsonIsV2, OnlyForAnIntegerTwo) {
  EXPECT_TRUE(summary_json_is_v2(R"({"v":2})"));
  EXPECT_FALSE(summary_json_is_v2(R"({"v":2.0})"));
  EXPECT_FALSE(summary_json_is_v2(R"({"v":"2"})"));
  EXPECT_FALSE(summary_json_is_v2(R"({"schema_version":1})"));
  EXPECT_FALSE(summary_json_is_v2("[2]"));
  EXPECT_FALSE(summary_json_is_v2("{\"v\":2"));
}

}  // namespace
}  // namespace tavik::summarize
