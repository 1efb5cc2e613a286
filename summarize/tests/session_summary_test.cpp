// The stored summary: the exact text of summary.json and the compact form
// the page receives, with optional members left out when they hold nothing.

#include "tavik/summarize/session_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::summarize {
namespace {

// Sets only the id and the time, which agree: 1767348000 is 2026-01-02 10:00:00 UTC. Everything
// else keeps its default, so the tests that use it also pin those defaults.
SessionSummary bare_summary() {
  SessionSummary summary;
  summary.session_id = "2026-01-02_10-00-00";
  summary.generated_at_unix_seconds = 1767348000;
  return summary;
}

// Empty strings, empty lists, false and 0 are all written; only the unset optional members
// language and source_inputs_hash are left out, which makes turn_count the last one. The version 2
// comes from the default record. The text is indented by two spaces and has no line break after
// the closing brace.
TEST(SessionSummaryFile, WritesEmptyListsInPlaceAndEndsWithTheTurnCount) {
  EXPECT_EQ(write_session_summary(bare_summary()),
            "{\n"
            "  \"v\": 2,\n"
            "  \"session_id\": \"2026-01-02_10-00-00\",\n"
            "  \"generated_at_unix_seconds\": 1767348000,\n"
            "  \"produced_by\": {\n"
            "    \"device\": \"\",\n"
            "    \"provider\": \"\",\n"
            "    \"model\": \"\"\n"
            "  },\n"
            "  \"tldr\": \"\",\n"
            "  \"action_items\": [],\n"
            "  \"decisions\": [],\n"
            "  \"open_questions\": [],\n"
            "  \"key_topics\": [],\n"
            "  \"chapters\": [],\n"
            "  \"markdown\": \"\",\n"
            "  \"user_edited\": false,\n"
            "  \"skipped\": [],\n"
            "  \"turn_count\": 0\n"
            "}");
}

// Pairs an action item and a chapter without optional members with ones that have them, so one
// text shows both forms. open_questions stays empty among filled lists, and source_inputs_hash
// stays unset.
SessionSummary full_summary() {
  SessionSummary summary = bare_summary();
  // A negative time has to survive as a signed number.
  summary.generated_at_unix_seconds = -1;
  summary.produced_by = ProducedBy{"", "anthropic", "claude-x"};
  summary.tldr = "Shipped.";
  summary.action_items = {ActionItem{"Write notes", std::nullopt, std::nullopt}, ActionItem{"Deploy", "Ann", "Friday"}};
  summary.decisions = {"Ship v2"};
  summary.key_topics = {"release"};
  summary.chapters = {SummaryChapter{"Intro", std::nullopt, std::nullopt}, SummaryChapter{"Plan", 65000, "Dates"}};
  // The tab, the line break and the quotes need escapes in JSON; the slash and the é do not and
  // must appear unchanged.
  summary.markdown = "a\tb\nc \"q\" / é";
  summary.user_edited = true;
  summary.skipped = {SkippedWindow{0, 1500}};
  summary.turn_count = 12;
  summary.language = "en";
  return summary;
}

// An unset owner, due, start_ms or summary leaves no key behind, not a null. The skipped window
// starting at 0 still writes its start_ms, since zero is a value there. A set language follows
// turn_count.
TEST(SessionSummaryFile, LeavesOutWhatIsNotSetAndEscapesOnlyWhatJsonNeeds) {
  EXPECT_EQ(write_session_summary(full_summary()),
            "{\n"
            "  \"v\": 2,\n"
            "  \"session_id\": \"2026-01-02_10-00-00\",\n"
            "  \"generated_at_unix_seconds\": -1,\n"
            "  \"produced_by\": {\n"
            "    \"device\": \"\",\n"
            "    \"provider\": \"anthropic\",\n"
            "    \"model\": \"claude-x\"\n"
            "  },\n"
            "  \"tldr\": \"Shipped.\",\n"
            "  \"action_items\": [\n"
            "    {\n"
            "      \"task\": \"Write notes\"\n"
            "    },\n"
            "    {\n"
            "      \"task\": \"Deploy\",\n"
            "      \"owner\": \"Ann\",\n"
            "      \"due\": \"Friday\"\n"
            "    }\n"
            "  ],\n"
            "  \"decisions\": [\n"
            "    \"Ship v2\"\n"
            "  ],\n"
            "  \"open_questions\": [],\n"
            "  \"key_topics\": [\n"
            "    \"release\"\n"
            "  ],\n"
            "  \"chapters\": [\n"
            "    {\n"
            "      \"title\": \"Intro\"\n"
            "    },\n"
            "    {\n"
            "      \"title\": \"Plan\",\n"
            "      \"start_ms\": 65000,\n"
            "      \"summary\": \"Dates\"\n"
            "    }\n"
            "  ],\n"
            "  \"markdown\": \"a\\tb\\nc \\\"q\\\" / é\",\n"
            "  \"user_edited\": true,\n"
            "  \"skipped\": [\n"
            "    {\n"
            "      \"start_ms\": 0,\n"
            "      \"end_ms\": 1500\n"
            "    }\n"
            "  ],\n"
            "  \"turn_count\": 12,\n"
            "  \"language\": \"en\"\n"
            "}");
}

TEST(SessionSummaryView, IsTheSameRecordCompact) {
  SessionSummary summary = bare_summary();
  // With no language set, the hash comes directly after turn_count as the last member.
  summary.source_inputs_hash = std::string(64, 'a');
  EXPECT_EQ(serialize_session_summary_view(summary),
            R"({"v":2,"session_id":"2026-01-02_10-00-00","generated_at_unix_seconds":1767348000,)"
            R"("produced_by":{"device":"","provider":"","model":""},"tldr":"","action_items":[],"decisions":[],)"
            R"("open_questions":[],"key_topics":[],"chapters":[],"markdown":"","user_edited":false,"skipped":[],)"
            R"("turn_count":0,"source_inputs_hash":")" +
                std::string(64, 'a') + R"("})");
  // The compact text of the full record parses to the same members as the
  // file text.
  EXPECT_EQ(json::parse(serialize_session_summary_view(full_summary())),
            json::parse(write_session_summary(full_summary())));
}

// The overload that takes a writer adds the summary as one value, so the caller supplies the
// surrounding object and the key before it.
TEST(SessionSummaryView, AppendsOneObjectWhereTheWriterTakesAValue) {
  SessionSummary summary = bare_summary();
  summary.markdown = "line \"one\"\nback\\slash\r\n";
  summary.action_items = {ActionItem{"Ship", std::nullopt, std::nullopt}};
  summary.chapters = {SummaryChapter{"Intro", std::nullopt, std::nullopt}};
  json::Writer writer(json::Style::Compact);
  // The object must be open and the summary key written before the call, because a member's value
  // can only follow its key.
  writer.begin_object();
  writer.key("status");
  writer.string("completed");
  writer.key("summary");
  // The result reports whether the writer is still without an error; the outer object is closed
  // only after that check.
  ASSERT_TRUE(serialize_session_summary_view(summary, writer));
  writer.end_object();
  const std::string text = writer.take_text();
  // The markdown contains real line breaks, so finding none in the text shows both that they were
  // escaped and that the compact style adds no layout of its own.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("action_items":[{"task":"Ship"}])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("chapters":[{"title":"Intro"}])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("markdown":"line \"one\"\nback\\slash\r\n")"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(R"({"status":"completed","summary":{"v":2,)")) << text;
  // The first closing brace ends the summary and the second the outer object, so nothing may
  // follow turn_count in either.
  EXPECT_TRUE(text.ends_with(R"("turn_count":0}})")) << text;
}

// An error stays with the writer once it is set. Writing a valid summary afterwards neither clears
// nor replaces it, so the call returns the earlier message and a caller that checks only this
// result still learns of it.
TEST(SessionSummaryView, PassesOnAnErrorTheWriterAlreadyHeld) {
  json::Writer writer(json::Style::Compact);
  writer.fail("earlier member could not be written");
  const auto written = serialize_session_summary_view(bare_summary(), writer);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "earlier member could not be written");
}

}  // namespace
}  // namespace tavik::summarize
