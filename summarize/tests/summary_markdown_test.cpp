// The Markdown of classic and sectioned summaries and the new summary
// record.

#include "tavik/summarize/summary_markdown.h"

#include <gtest/gtest.h>

#include <string>

#include "tavik/json/json.h"
#include "test_text.h"

namespace tavik::summarize {
namespace {

using test_text::golden;

// Owner and due are absent unless a case passes them, which is not the same as the blank strings
// some cases pass on purpose.
ActionItem task(std::string text, std::optional<std::string> owner = std::nullopt,
                std::optional<std::string> due = std::nullopt) {
  return ActionItem{std::move(text), std::move(owner), std::move(due)};
}

TEST(SummaryMarkdown, RendersTheClassicExampleWithATitle) {
  const SummaryStructured summary{"You agreed to ship the beta on Friday.",
                                  {task("Send the release notes", "Maya", "Thursday"), task("Book the demo room")},
                                  {"Ship the beta on Friday"},
                                  {},
                                  {"Beta release", "Demo day"}};
  const std::string text = render_summary_markdown(summary, "Weekly sync");
  EXPECT_EQ(text, golden("classic_with_title.md"));
  // Open questions is the one list left empty here, and an empty list must lose its heading too.
  EXPECT_EQ(text.find("## Open questions"), std::string::npos);
}

TEST(SummaryMarkdown, RendersTheSectionedExampleWithoutATitle) {
  // The edge cases sit in the input: spaces around the lead, a third section with a blank heading,
  // and a due date of one space. The golden file fixes what becomes of each.
  const SectionedSummary summary{
      " Pricing stays as it is this quarter. ",
      {Section{"Pricing", true, {"Keep the current tiers", "Review again in July"}},
       Section{"Context", false, {"Two customers asked for annual billing.", "Sales wants an answer by June."}},
       Section{" ", true, {"Nothing to add"}}},
      {task("Draft the annual plan", "Lee", " ")}};
  EXPECT_EQ(render_sections_markdown(summary, std::nullopt), golden("sectioned_without_title.md"));
}

struct ItemLineCase {
  std::string name;
  ActionItem item;
  std::string line;
};

class ActionItemLines : public ::testing::TestWithParam<ItemLineCase> {};
TEST_P(ActionItemLines, OwnerBeforeDueAndBlankPartsLeftOut) {
  // Text is already in the string, so the comparison also proves that the renderer appends and
  // leaves earlier content alone.
  std::string out = "before\n";
  render_action_items(out, {GetParam().item});
  EXPECT_EQ(out, "before\n## Action items\n\n" + GetParam().line + "\n\n");
}
// Parts are trimmed first and then tested for being blank, so owner " " with due "Friday" gives "-
// Ship (due Friday)" with neither dash nor underscores. Only outer space goes: the line feed
// inside a task stays, and so does markup, which turns a_b*c into _a_b*c_.
INSTANTIATE_TEST_SUITE_P(
    Markdown, ActionItemLines,
    ::testing::Values(ItemLineCase{"TaskOnly", task(" Ship "), "- Ship"},
                      ItemLineCase{"OwnerAndDue", task("Ship", " Ann ", " Friday "),
                                   "- Ship \u2014 _Ann_ (due Friday)"},
                      ItemLineCase{"OwnerOnly", task("Ship", "Ann"), "- Ship \u2014 _Ann_"},
                      ItemLineCase{"BlankDue", task("Ship", "Ann", "\t"), "- Ship \u2014 _Ann_"},
                      ItemLineCase{"DueOnly", task("Ship", std::nullopt, "Friday"), "- Ship (due Friday)"},
                      ItemLineCase{"BlankOwner", task("Ship", " ", "Friday"), "- Ship (due Friday)"},
                      ItemLineCase{"MarkupInOwnerUnchanged", task("Ship", "a_b*c"), "- Ship \u2014 _a_b*c_"},
                      ItemLineCase{"InnerLineFeedKept", task("Ship\nnext line"), "- Ship\nnext line"}),
    [](const auto& info) { return info.param.name; });

// No heading is written for an empty list, so the call needs no check of the list beforehand.
TEST(SummaryMarkdown, AnEmptyActionListAppendsNothing) {
  std::string out = "x";
  render_action_items(out, {});
  EXPECT_EQ(out, "x");
}

TEST(SummaryMarkdown, ALeadAloneWhenEveryListIsEmpty) {
  EXPECT_EQ(render_summary_markdown(SummaryStructured{"  Short.  ", {}, {}, {}, {}}, std::nullopt),
            "**TL;DR.** Short.\n\n");
  EXPECT_EQ(render_summary_markdown(SummaryStructured{" ", {}, {"d"}, {}, {}}, std::nullopt),
            "**TL;DR.** \n\n## Decisions\n\n- d\n\n");
  // An empty title is not an absent one: "" still writes the "# " line, while nullopt writes none.
  EXPECT_EQ(render_summary_markdown(SummaryStructured{"t", {}, {}, {" q "}, {}}, ""),
            "# \n\n**TL;DR.** t\n\n## Open questions\n\n- q\n\n");
  // Titles are copied untrimmed, unlike leads and list items, hence the two spaces after "#".
  EXPECT_EQ(render_summary_markdown(SummaryStructured{"t", {}, {}, {}, {}}, " Title "),
            "#  Title \n\n**TL;DR.** t\n\n");
}

// The renderer neither removes tags nor touches entities: "a &amp; b" comes out with its entity
// still spelled out.
TEST(SummaryMarkdown, AngleBracketsAndEntitiesAreText) {
  const std::string text = render_summary_markdown(
      SummaryStructured{"<script>alert(1)</script>", {task("<b>x</b>", "<i>")}, {"a &amp; b"}, {}, {}}, "<h1>");
  EXPECT_EQ(text,
            "# <h1>\n\n**TL;DR.** <script>alert(1)</script>\n\n## Action items\n\n- <b>x</b> \u2014 _<i>_\n\n"
            "## Decisions\n\n- a &amp; b\n\n");
}

// Decoding happens in the reply reader, before rendering, and the "<script>" it produces is not
// then removed as a tag. Decoding goes on past one level: "&amp;gt;" becomes "&gt;" and then ">".
TEST(SummaryMarkdown, AReplyThatDecodesToATagRendersItAsText) {
  const auto reply = parse_structured_summary(
      json::parse(R"({"tldr":"&lt;script&gt;alert(1)&lt;/script&gt;","key_topics":["a &amp;gt; b"]})").value());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(render_summary_markdown(*reply, std::nullopt),
            "**TL;DR.** <script>alert(1)</script>\n\n## Key topics\n\n- a > b\n\n");
}

// Each section ends with a line feed of its own. A bullet section whose items are all blank keeps
// its heading, "## Empty\n\n" plus that line feed; a paragraph ends in two, so "para" is followed
// by three.
TEST(SectionsMarkdown, SectionEndingsAndActionItemsLast) {
  const SectionedSummary summary{
      "Lead", {Section{"Empty", true, {" ", ""}}, Section{"Notes", false, {" para "}}}, {task("Do")}};
  EXPECT_EQ(render_sections_markdown(summary, "T"),
            "# T\n\n**Summary.** Lead\n\n## Empty\n\n\n## Notes\n\npara\n\n\n## Action items\n\n- Do\n\n");
  // A last section of paragraphs leaves three line feeds at the end.
  EXPECT_EQ(render_sections_markdown(SectionedSummary{"", {Section{"H", false, {"p"}}}, {}}, std::nullopt),
            "**Summary.** \n\n## H\n\np\n\n\n");
  const std::string text =
      render_sections_markdown(SectionedSummary{"x", {Section{"H", true, {"a"}}}, {}}, std::nullopt);
  for (const char* classic : {"**TL;DR.** ", "## Decisions", "## Open questions", "## Key topics"}) {
    EXPECT_EQ(text.find(classic), std::string::npos) << classic;
  }
}

// The section is lost in the conversion, and no decisions, questions or topics are made up from
// it.
TEST(StructuredFromSectioned, KeepsTheLeadUntrimmedAndTheActionItems) {
  const SectionedSummary summary{
      "  Lead  ", {Section{"H", true, {"a"}}}, {task("Do", "Ann"), task("Check", {}, "Mon")}};
  const SummaryStructured structured = structured_from_sectioned(summary);
  EXPECT_EQ(structured, (SummaryStructured{"  Lead  ", {task("Do", "Ann"), task("Check", {}, "Mon")}, {}, {}, {}}));
  // Twenty characters reach exactly to the "#" of the first heading, which shows the lead trimmed
  // at both ends by the renderer, not by the conversion.
  EXPECT_EQ(render_sections_markdown(summary, std::nullopt).substr(0, 20), "**Summary.** Lead\n\n#");
}

TEST(NewSessionSummary, IsTheEngineRecord) {
  const SessionSummary summary =
      new_session_summary("s1", "openai", "gpt-x", 1767348000, std::string(64, 'f'),
                          SummaryStructured{"T", {task("Do")}, {"d"}, {"q"}, {"k"}}, "**TL;DR.** T\n\n");
  SessionSummary expected;
  expected.session_id = "s1";
  expected.generated_at_unix_seconds = 1767348000;
  expected.produced_by = ProducedBy{"", "openai", "gpt-x"};
  expected.tldr = "T";
  expected.action_items = {task("Do")};
  expected.decisions = {"d"};
  expected.open_questions = {"q"};
  expected.key_topics = {"k"};
  expected.markdown = "**TL;DR.** T\n\n";
  expected.source_inputs_hash = std::string(64, 'f');
  EXPECT_EQ(summary, expected);
  // The comparison would still pass if the defaults themselves changed, so these three values are
  // pinned on their own.
  EXPECT_EQ(summary.v, 2u);
  EXPECT_FALSE(summary.user_edited);
  EXPECT_FALSE(summary.language);
}

}  // namespace
}  // namespace tavik::summarize
