// Size limits: clip, then validate, with the exact violation texts.

#include "tavik/summarize/summary_limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tavik/testing/captured_log.h"
#include "test_text.h"

namespace tavik::summarize {
namespace {

using test_text::repeat;

// Numbered from 0, so after a cut to 50 the last one left is "task 49".
std::vector<ActionItem> tasks(std::size_t count) {
  std::vector<ActionItem> items;
  for (std::size_t i = 0; i < count; ++i)
    items.push_back(ActionItem{"task " + std::to_string(i), std::nullopt, std::nullopt});
  return items;
}

std::vector<Section> sections(std::size_t count) {
  std::vector<Section> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(Section{"section " + std::to_string(i), true, {"x"}});
  return out;
}

// Puts both outcomes into one string, so the tables can list "valid" beside the exact error texts.
std::string message_of(const SummaryCheck& check) { return check ? std::string("valid") : check.error(); }

struct TruncateCase {
  std::string name;
  std::string text;
  std::string kept;
};

// The limit is 1000 characters, not bytes. A longer text is cut after the last sentence end within
// the first 1000 characters, else before the last white space there, else at 1000 exactly.
class TruncateChars : public ::testing::TestWithParam<TruncateCase> {};
TEST_P(TruncateChars, CutsAtTheRightPlace) { EXPECT_EQ(truncate_chars(GetParam().text), GetParam().kept); }
// In the white space case "ab " × 333 is 999 characters and the ideographic space is the 1000th.
// The cut falls before it, and trimming takes off one more space. A sentence end counts wherever
// it stands: "abc." alone is left of 1204 characters, and 3.5 is cut to "3.". The ideographic full
// stop is no sentence end, so that text keeps 4 + 996 characters.
INSTANTIATE_TEST_SUITE_P(
    LeadText, TruncateChars,
    ::testing::Values(
        TruncateCase{"ExactlyAThousandUnchanged", repeat("a", 1000), repeat("a", 1000)},
        TruncateCase{"AThousandThreeByteCharactersUnchanged", repeat("\u4e2d", 1000), repeat("\u4e2d", 1000)},
        TruncateCase{"AfterTheLastSentenceEnd", repeat("Word. ", 100) + "Done? " + repeat("b", 1000),
                     repeat("Word. ", 100) + "Done?"},
        TruncateCase{"BeforeTheLastWhiteSpaceAndTrimmed", repeat("ab ", 333) + "\u3000 " + repeat("c", 700),
                     repeat("ab ", 332) + "ab"},
        TruncateCase{"NoBreakKeepsAThousand", repeat("\u00e9", 1500), repeat("\u00e9", 1000)},
        TruncateCase{"OnlyFullStopEarly", "abc." + repeat("x", 1200), "abc."},
        TruncateCase{"DecimalPointCounts", "Revenue rose 3.5" + repeat("x", 1200), "Revenue rose 3."},
        TruncateCase{"IdeographicStopDoesNot", "\u7d42\u308f\u308a\u3002" + repeat("x", 1200),
                     "\u7d42\u308f\u308a\u3002" + repeat("x", 996)},
        TruncateCase{"ExclamationCounts", repeat("y", 10) + "!" + repeat("z", 1200), repeat("y", 10) + "!"}),
    [](const auto& info) { return info.param.name; });

struct LimitCase {
  std::string name;
  // Changes the valid base record in place, so a case holds only what it is about.
  std::function<void(SummaryStructured&)> fill;
  std::string after_clip;  // the validator's answer once clipped
  std::string unclipped;   // its answer on the record as it came
};

// The short lead text makes the record valid with no lists at all.
SummaryStructured base_summary() { return SummaryStructured{"Agreed.", {}, {}, {}, {}}; }

class ClassicLimits : public ::testing::TestWithParam<LimitCase> {};
TEST_P(ClassicLimits, ClipThenValidate) {
  SummaryStructured summary = base_summary();
  GetParam().fill(summary);
  // The untouched record has to be checked first, because clipping changes it in place.
  EXPECT_EQ(message_of(validate_classic_summary(summary)), GetParam().unclipped);
  clip_classic_summary(summary);
  EXPECT_EQ(message_of(validate_classic_summary(summary)), GetParam().after_clip);
}
// Clipping repairs a long lead text and too many action items, so those cases turn valid. It
// leaves strings over 2000 characters alone, so those give the same error before and after.
// Decisions have no limit on their number.
INSTANTIATE_TEST_SUITE_P(
    Limits, ClassicLimits,
    ::testing::Values(
        LimitCase{"TldrOfAThousand", [](auto& s) { s.tldr = repeat("\u00e9", 1000); }, "valid", "valid"},
        LimitCase{"TldrOfAThousandAndOne", [](auto& s) { s.tldr = repeat("\u00e9", 1001); }, "valid",
                  "tldr too long: 1001 > 1000"},
        LimitCase{"FiftyActionItems", [](auto& s) { s.action_items = tasks(50); }, "valid", "valid"},
        LimitCase{"FiftyOneActionItems", [](auto& s) { s.action_items = tasks(51); }, "valid",
                  "too many action items: 51"},
        LimitCase{"LongTldrWinsOverTooManyItems",
                  [](auto& s) {
                    // Two limits are broken at once, but only the first one checked is reported.
                    // Clipping repairs both.
                    s.tldr = repeat("x", 1500);
                    s.action_items = tasks(60);
                  },
                  "valid", "tldr too long: 1500 > 1000"},
        LimitCase{"TaskOfTwoThousand",
                  [](auto& s) {
                    // Exactly at the cap in characters, though 6000 bytes in UTF-8: the cap does
                    // not count bytes.
                    s.action_items = {ActionItem{repeat("\u20ac", 2000), {}, {}}};
                  },
                  "valid", "valid"},
        LimitCase{"TaskOfTwoThousandAndOne",
                  [](auto& s) {
                    s.action_items = {ActionItem{repeat("\u20ac", 2001), {}, {}}};
                  },
                  "a string field exceeds the per-string cap", "a string field exceeds the per-string cap"},
        LimitCase{"LongOwnerAndDuePass",
                  [](auto& s) {
                    // The cap covers the task text only; owner and due date may be longer.
                    s.action_items = {ActionItem{"t", repeat("o", 5000), repeat("d", 5000)}};
                  },
                  "valid", "valid"},
        LimitCase{"DecisionOfTwoThousandAndOne",
                  [](auto& s) {
                    // The long string is the second entry, so looking at the first alone would
                    // miss it.
                    s.decisions = {"ok", repeat("d", 2001)};
                  },
                  "a string field exceeds the per-string cap", "a string field exceeds the per-string cap"},
        LimitCase{"OpenQuestionOfTwoThousandAndOne", [](auto& s) { s.open_questions = {repeat("q", 2001)}; },
                  "a string field exceeds the per-string cap", "a string field exceeds the per-string cap"},
        LimitCase{"KeyTopicOfTwoThousandAndOne", [](auto& s) { s.key_topics = {repeat("k", 2001)}; },
                  "a string field exceeds the per-string cap", "a string field exceeds the per-string cap"},
        LimitCase{"AHundredDecisions", [](auto& s) { s.decisions = std::vector<std::string>(100, "d"); }, "valid",
                  "valid"},
        LimitCase{"BlankTldrAndNoLists", [](auto& s) { s.tldr = " \n\u00a0\u3000 "; }, "summary is empty",
                  "summary is empty"},
        LimitCase{"BlankTldrWithOneDecision",
                  [](auto& s) {
                    // The no-break space and the ideographic space count as blank too. One list
                    // entry is then enough to make the record not empty.
                    s.tldr = " \n\u00a0\u3000 ";
                    s.decisions = {"d"};
                  },
                  "valid", "valid"},
        LimitCase{"EmptyTldrWithAnEmptyTask",
                  [](auto& s) {
                    s.tldr.clear();
                    // An item counts by being there, even when its text is empty.
                    s.action_items = {ActionItem{"", {}, {}}};
                  },
                  "valid", "valid"}),
    [](const auto& info) { return info.param.name; });

// The same pair of answers as `LimitCase`, for the record with free sections.
struct SectionedLimitCase {
  std::string name;
  std::function<void(SectionedSummary&)> fill;
  std::string after_clip;
  std::string unclipped;
};

class SectionedLimits : public ::testing::TestWithParam<SectionedLimitCase> {};
TEST_P(SectionedLimits, ClipThenValidate) {
  SectionedSummary summary{"Pricing stays.", {}, {}};
  GetParam().fill(summary);
  EXPECT_EQ(message_of(validate_sectioned_summary(summary)), GetParam().unclipped);
  clip_sectioned_summary(summary);
  EXPECT_EQ(message_of(validate_sectioned_summary(summary)), GetParam().after_clip);
}
// The error for a long `exec_summary` gives no numbers, unlike the one for `tldr`. The limits on
// action items and on single strings match the classic record; the number of sections is limited
// to 12.
INSTANTIATE_TEST_SUITE_P(
    Limits, SectionedLimits,
    ::testing::Values(
        SectionedLimitCase{"ExecSummaryOfAThousandAndOne", [](auto& s) { s.exec_summary = repeat("e", 1001); }, "valid",
                           "exec_summary too long"},
        SectionedLimitCase{"TwelveSections", [](auto& s) { s.sections = sections(12); }, "valid", "valid"},
        SectionedLimitCase{"ThirteenSections", [](auto& s) { s.sections = sections(13); }, "valid",
                           "too many sections: 13"},
        SectionedLimitCase{"SectionsCheckedBeforeActionItems",
                           [](auto& s) {
                             // Both lists are too long, and the sections are reported because they
                             // are checked first.
                             s.sections = sections(13);
                             s.action_items = tasks(51);
                           },
                           "valid", "too many sections: 13"},
        SectionedLimitCase{"FiftyOneActionItems", [](auto& s) { s.action_items = tasks(51); }, "valid",
                           "too many action items: 51"},
        SectionedLimitCase{"HeadingOfTwoThousandAndOne",
                           [](auto& s) {
                             s.sections = {Section{repeat("h", 2001), false, {}}};
                           },
                           "a string field exceeds the per-string cap", "a string field exceeds the per-string cap"},
        SectionedLimitCase{"ContentOfTwoThousandAndOne",
                           [](auto& s) {
                             // Each content entry is held to the cap by itself; here the second
                             // one is over it.
                             s.sections = {Section{"h", true, {"a", repeat("c", 2001)}}};
                           },
                           "a string field exceeds the per-string cap", "a string field exceeds the per-string cap"},
        SectionedLimitCase{"TaskOfTwoThousandAndOne",
                           [](auto& s) {
                             s.action_items = {ActionItem{repeat("t", 2001), {}, {}}};
                           },
                           "a string field exceeds the per-string cap", "a string field exceeds the per-string cap"},
        SectionedLimitCase{"BlankExecSummaryAlone", [](auto& s) { s.exec_summary = " \t "; }, "summary is empty",
                           "summary is empty"},
        SectionedLimitCase{"BlankExecSummaryWithASection",
                           [](auto& s) {
                             s.exec_summary = " \t ";
                             // Blank lead text passes once there is a section, just as a decision
                             // is enough in the classic record.
                             s.sections = sections(1);
                           },
                           "valid", "valid"}),
    [](const auto& info) { return info.param.name; });

TEST(ClipClassicSummary, KeepsTheFirstFiftyItemsAndLogsTheCut) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  SummaryStructured summary = base_summary();
  // 987 characters up to the last full stop, then 513 more without one.
  summary.tldr = repeat("a", 986) + "." + repeat("b", 513);
  summary.action_items = tasks(51);
  // Over the cap of 2000, so this record would still fail validation after the clip. Clipping must
  // not hide that by shortening the string.
  summary.decisions = {repeat("d", 3000)};
  clip_classic_summary(summary);
  // The last full stop is character 987, so the cut falls there and not at 1000.
  EXPECT_EQ(summary.tldr, repeat("a", 986) + ".");
  ASSERT_EQ(summary.action_items.size(), 50u);
  EXPECT_EQ(summary.action_items.back().task, "task 49");
  EXPECT_EQ(summary.decisions.front().size(), 3000u);  // never cut
  const auto records = log.records();
  // Only the shortened lead text is logged; dropping the 51st item leaves no record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::LogLevel::Info);
  EXPECT_EQ(records[0].target, "summarize::model");
  EXPECT_EQ(records[0].message, "summary: tldr clipped from 1500 to 987 chars");
}

TEST(ClipSectionedSummary, KeepsTheFirstTwelveSectionsAndLogsTheCut) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  // "w " × 600 is 1200 characters with no sentence end. The 1000th is a space, so the cut leaves
  // 999.
  SectionedSummary summary{repeat("w ", 600), sections(13), tasks(51)};
  summary.sections[0].heading = repeat("h", 2500);
  clip_sectioned_summary(summary);
  EXPECT_EQ(summary.exec_summary, repeat("w ", 499) + "w");
  ASSERT_EQ(summary.sections.size(), 12u);
  EXPECT_EQ(summary.sections.back().heading, "section 11");
  // An overlong heading is not cut, just like other single strings.
  EXPECT_EQ(summary.sections[0].heading.size(), 2500u);
  EXPECT_EQ(summary.action_items.size(), 50u);
  const auto records = log.records();
  // Again one record, for the lead text alone, although a section and an action item were dropped
  // as well.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "analysis: exec_summary clipped from 1200 to 999 chars");
}

TEST(ClipClassicSummary, LeavesASummaryWithinTheLimitsAsItIs) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  SummaryStructured summary = base_summary();
  // Both values sit exactly on their limits, so a clip that cut at the limit and not above it
  // would show here as a change or a log record.
  summary.tldr = repeat("a", 1000);
  summary.action_items = tasks(50);
  const SummaryStructured before = summary;
  clip_classic_summary(summary);
  EXPECT_EQ(summary, before);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace tavik::summarize
