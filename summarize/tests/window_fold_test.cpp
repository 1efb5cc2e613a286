/*
 * Checks how the summaries of separate windows are folded into one without repeating themselves.
 * Texts are reduced to a key, the key to a set of tokens, and two token sets decide whether two
 * items say the same thing. On this rest the merges of plain items and of action items, and on
 * those the folds of the classic and sectioned summaries. The expected results depend on input
 * order, because the first matching kept item decides where a text ends up. Two plain reference
 * merges in the middle of the code serve as the yardstick for the real ones on generated input.
 */
#include "tavik/summarize/window_fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tavik/base/utf8.h"

namespace tavik::summarize {
namespace {

using Texts = std::vector<std::string>;

struct KeyCase {
  std::string name;
  std::string text;
  std::string key;
};

class MatchKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MatchKey, IsLowerCaseAlphanumericRunsJoinedBySingleSpaces) {
  EXPECT_EQ(normalize_for_match(GetParam().text), GetParam().key);
}

// Characters that are neither letters nor numbers separate runs, and separators at the ends
// vanish, so a text of punctuation alone has an empty key. Numbers are more than digits: ½, ² and
// Ⅻ stay in the key, the last in lower case. ß is kept and not spelled out as ss.
INSTANTIATE_TEST_SUITE_P(
    Texts, MatchKey,
    ::testing::Values(KeyCase{"Punctuation", "Follow-up: Q3 budget!", "follow up q3 budget"},
                      KeyCase{"Slash", "N/A", "n a"}, KeyCase{"NothingAlphanumeric", " -... ", ""},
                      KeyCase{"LeadingAndTrailingSeparators", "  (hello)  ", "hello"},
                      // Decomposed é composes first, so both spellings agree.
                      KeyCase{"Precomposed", "Caf\u00E9", "caf\u00E9"}, KeyCase{"Decomposed", "Cafe\u0301", "caf\u00E9"},
                      // Each character maps on its own: a capital sigma is σ even at a word's end.
                      KeyCase{"CapitalSigma", "ΟΔΟΣ", "οδοσ"}, // İ maps to i and a combining dot, which is no letter: a separator.
                      KeyCase{"DottedCapitalI", "İstanbul", "i stanbul"},
                      KeyCase{"SharpS", "Straße", "straße"}, KeyCase{"Ideographs", "会議を延期。", "会議を延期"},
                      KeyCase{"OtherNumbers", "½ done ²", "½ done ²"}, KeyCase{"RomanNumeral", "Ⅻ", "ⅻ"},
                      KeyCase{"WhiteSpaceRuns", "a\u3000\t b", "a b"}),
    [](const auto& info) { return info.param.name; });

TEST(ItemTokens, LatinWordsAreTokensAndDenseWordsGiveBigrams) {
  // Tokens form a set, so "review" counts once although it occurs twice and in different cases.
  EXPECT_EQ(item_tokens("Review the draft, review it!"), (TokenSet{"draft", "it", "review", "the"}));
  // Five characters without spaces give four overlapping pairs. As one single token, the text
  // could not share anything with a slightly longer sentence; a lone character has no pair and
  // stands for itself.
  EXPECT_EQ(item_tokens("会議を延期"), (TokenSet{"を延", "会議", "延期", "議を"}));
  EXPECT_EQ(item_tokens("会"), (TokenSet{"会"}));
  // A mixed piece gives bigrams over all its characters.
  EXPECT_EQ(item_tokens("Q3会議"), (TokenSet{"3会", "q3", "会議"}));
  // Hangul is written with spaces: its words are tokens.
  EXPECT_EQ(item_tokens("회의 연기"), (TokenSet{"연기", "회의"}));
  // key_tokens is given a key that is already normalized, whereas item_tokens takes raw text.
  EXPECT_EQ(key_tokens("b a b"), (TokenSet{"a", "b"}));
  EXPECT_TRUE(item_tokens("...").empty());
}

struct PairCase {
  std::string name;
  std::string a;
  std::string b;
  bool near;
};

class NearDuplicate : public ::testing::TestWithParam<PairCase> {};

TEST_P(NearDuplicate, HoldsForSubsetsAndSixTenthsShared) {
  EXPECT_EQ(is_near_duplicate(GetParam().a, GetParam().b), GetParam().near);
  // The merges compare a new text with a kept one, so a result that depended on argument order
  // would make them depend on which text came first.
  EXPECT_EQ(is_near_duplicate(GetParam().b, GetParam().a), GetParam().near) << "symmetric";
}

// Sharing is measured against the union of both sets. The draft and final contracts share 3 of 5
// tokens, which just reaches 0.6; the revised pricing shares 2 of 6. A subset matches whatever the
// ratio, so "Hiring" matches a text of five tokens at 1 in 5. An empty set would be a subset of
// anything, so it is ruled out explicitly.
INSTANTIATE_TEST_SUITE_P(
    Pairs, NearDuplicate,
    ::testing::Values(PairCase{"ThreeOfFiveIsEnough", "review the draft contract", "review the final contract", true},
                      PairCase{"TwoOfSixIsNot", "review the draft contract", "review the revised pricing", false},
                      PairCase{"Subset", "Budget approved.", "Budget approved for Q3.", true},
                      PairCase{"OneWordInsideAnother", "Hiring", "Discuss hiring plans for Q4", true},
                      PairCase{"CaseAndPunctuation", "We approved the budget.", "we approved the budget", true},
                      PairCase{"DenseSubset", "会議を延期", "会議を延期する", true},
                      PairCase{"ComposedAndDecomposed", "Caf\u00E9 launch", "cafe\u0301 LAUNCH", true},
                      PairCase{"EmptyNeverMatches", "...", "...", false},
                      PairCase{"EmptyAgainstWords", "", "anything", false},
                      PairCase{"Disjoint", "ship the release", "hire a designer", false}),
    [](const auto& info) { return info.param.name; });

// Has no name field: the texts hold spaces and punctuation, which gtest names can't, so the cases
// are numbered and the assertion prints the text instead.
struct FillerCase {
  std::string text;
  bool filler;
};

class FillerItems : public ::testing::TestWithParam<FillerCase> {};

TEST_P(FillerItems, AreRecognisedFromTheirKey) { EXPECT_EQ(is_filler_item(GetParam().text), GetParam().filler) << GetParam().text; }

// Recognition is by whole words of the key: "N/A" becomes "n a", and a dash or dots become the
// empty key, which counts as filler. "No decisions were made." is filler, but "No decisionmaking
// yet" only begins with the same letters. Real content must survive, so "No blockers" and the item
// that goes on about Dana are kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, FillerItems,
    ::testing::Values(FillerCase{"None", true}, FillerCase{"N/A", true}, FillerCase{"n/a.", true},
                      FillerCase{"NA", true}, FillerCase{"No", true}, FillerCase{"Not applicable", true},
                      FillerCase{"Unknown", true}, FillerCase{"nothing", true},
                      FillerCase{"No decisions were made.", true},
                      FillerCase{"There were no specific action items", true}, FillerCase{"No new next step", true},
                      FillerCase{"There is no decision yet", true}, FillerCase{"\u2014", true},
                      FillerCase{"...", true}, FillerCase{"No particular tasks.", true},
                      FillerCase{"no explicit commitments", true}, FillerCase{"No actions", true},
                      FillerCase{"No items", true},
                      FillerCase{"No action items, but Dana will send the deck", false},
                      FillerCase{"No blockers", false}, FillerCase{"TBD", false}, FillerCase{"There are none", false},
                      FillerCase{"Nothing to report", false}, FillerCase{"There are no open questions", false},
                      FillerCase{"Nobody decided", false}, FillerCase{"No decisionmaking yet", false},
                      FillerCase{"There is no", false}, FillerCase{"Notes on decisions", false}));

struct SentenceCase {
  std::string name;
  std::string text;
  Texts sentences;
};

class Sentences : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(Sentences, EndAtATerminatorBeforeWhiteSpace) { EXPECT_EQ(split_sentences(GetParam().text), GetParam().sentences); }

// An ASCII terminator ends a sentence only when white space or the end of the text follows. That
// keeps 3.5 and the dots of "Wait..." together, and the quotation mark after "stop." prevents a
// split there. The ideographic and full-width marks end a sentence at once, since such text has no
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Texts, Sentences,
    ::testing::Values(SentenceCase{"Two", "Done. Next steps follow.", {"Done.", "Next steps follow."}},
                      SentenceCase{"DecimalPoint", "Revenue grew 3.5 percent.", {"Revenue grew 3.5 percent."}},
                      SentenceCase{"Ideographic", "你好。再见", {"你好。", "再见"}},
                      SentenceCase{"FullWidth", "本当？はい！了解", {"本当？", "はい！", "了解"}},
                      SentenceCase{"Ellipsis", "Wait... really? Yes.", {"Wait...", "really?", "Yes."}},
                      SentenceCase{"ClosingQuote", "He said \"stop.\" Then left.", {"He said \"stop.\" Then left."}},
                      SentenceCase{"RunsOfWhiteSpace", "  One.\n\n Two!\u3000Three  ", {"One.", "Two!", "Three"}},
                      SentenceCase{"Empty", " \n ", {}}),
    [](const auto& info) { return info.param.name; });

TEST(MergeItems, DropsFillerAndNearDuplicatesAndKeepsTheFuller) {
  // The budget item has two tokens and gives way to the version with four, which takes over its
  // place in front of "Hire a designer". The later "budget approved" is a subset with fewer tokens
  // and changes nothing.
  EXPECT_EQ(merge_items({"  Budget approved.  ", "None", "", "Hire a designer", "Budget approved for Q3.",
                         "budget approved", "N/A", "hire a designer."}),
            (Texts{"Budget approved for Q3.", "Hire a designer"}));
  // On equal token counts the earlier text wins.
  EXPECT_EQ(merge_items({"review the draft contract", "review the final contract"}), (Texts{"review the draft contract"}));
  // A one-word item gives way to the first longer item holding its word.
  EXPECT_EQ(merge_items({"Hiring", "Roadmap", "Hiring for the support team"}),
            (Texts{"Hiring for the support team", "Roadmap"}));
  // In the reverse order the longer item is already there and the single word is absorbed.
  EXPECT_EQ(merge_items({"Hiring for the support team", "Hiring"}), (Texts{"Hiring for the support team"}));
}

TEST(MergeItems, ComparesWithTheFirstMatchOnly) {
  // "a b c" matches the first kept item; the second kept item is never
  // compared, so it stays even though it is a subset too.
  EXPECT_EQ(merge_items({"alpha beta gamma delta", "gamma delta", "alpha beta gamma delta epsilon"}),
            (Texts{"alpha beta gamma delta epsilon"}));
  // The third text matches "alpha beta" and replaces it. "gamma delta" is now a subset of the
  // first item, but kept items are not compared with each other again.
  EXPECT_EQ(merge_items({"alpha beta", "gamma delta", "alpha beta gamma delta"}),
            (Texts{"alpha beta gamma delta", "gamma delta"}));
}

// The merges written as the rules say, comparing each new text with every
// kept one afresh: what the fold's index must give too.
Texts reference_merge(const Texts& items) {
  Texts kept;
  for (const std::string& raw : items) {
    const std::string text(base::trim_unicode_white(raw));
    if (text.empty() || is_filler_item(text)) continue;
    // find_if stops at the first match in kept order, and that choice is part of the rule: a later
    // item that fits better is not considered.
    const auto match = std::ranges::find_if(kept, [&](const std::string& k) { return is_near_duplicate(text, k); });
    if (match == kept.end()) {
      kept.push_back(text);
    } else if (item_tokens(text).size() > item_tokens(*match).size()) {
      *match = text;
    }
  }
  return kept;
}

// Follows the same steps for action items. Owner and due date take part in the match, and each of
// the three fields is then merged by itself.
std::vector<ActionItem> reference_action_merge(const std::vector<ActionItem>& items) {
  const auto clean = [](const std::optional<std::string>& field) -> std::optional<std::string> {
    // A blank owner or date becomes absent here, before any comparison. Otherwise " " would have
    // an empty key and disagree with "Dana" instead of being filled in.
    if (!field || base::is_unicode_blank(*field)) return std::nullopt;
    return std::string(base::trim_unicode_white(*field));
  };
  const auto agree = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // An absent value agrees with anything, which is not transitive: an item without an owner
    // agrees with both Dana and Lee, although those two disagree. The outcome therefore depends on
    // the order of the items.
    return !a || !b || normalize_for_match(*a) == normalize_for_match(*b);
  };
  std::vector<ActionItem> kept;
  for (const ActionItem& raw : items) {
    const ActionItem next{std::string(base::trim_unicode_white(raw.task)), clean(raw.owner), clean(raw.due)};
    if (next.task.empty() || is_filler_item(next.task)) continue;
    const auto match = std::ranges::find_if(kept, [&](const ActionItem& k) {
      return is_near_duplicate(next.task, k.task) && agree(next.owner, k.owner) && agree(next.due, k.due);
    });
    if (match == kept.end()) {
      kept.push_back(next);
      continue;
    }
    if (item_tokens(next.task).size() > item_tokens(match->task).size()) match->task = next.task;
    // Filling a gap narrows later matches: once the owner is Dana, an item for Lee no longer
    // agrees with this one.
    if (!match->owner) match->owner = next.owner;
    if (!match->due) match->due = next.due;
  }
  return kept;
}

TEST(MergeItems, GiveWhatComparingWithEveryKeptItemGives) {
  // The small vocabulary makes overlaps frequent. It mixes Latin and dense words, both spellings
  // of Café, and "none", which is filler when it stands alone.
  const std::vector<std::string> words = {"budget", "the", "plan", "Q3", "hire", "deck", "会議", "予算", "Lee",
                                          "dana", "review", "none", "draft", "contract", "to", "Café", "cafe\u0301"};
  const Texts owners = {"", "Dana", "dana.", "Lee", " "};
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing round can be
  // repeated.
  std::mt19937 random(61);
  for (int round = 0; round < 40; ++round) {
    Texts items;
    std::vector<ActionItem> actions;
    for (int i = 0; i < 60; ++i) {
      std::string text;
      const int length = 1 + static_cast<int>(random() % 5);
      for (int w = 0; w < length; ++w) text += (w ? " " : "") + words[random() % words.size()];
      // About one item in seven becomes filler, so dropped items fall between kept ones.
      if (random() % 7 == 0) text = "No action items";
      items.push_back(text);
      const std::string& owner = owners[random() % owners.size()];
      // An empty owner stands for an absent one, while " " is passed on as it is to exercise the
      // blank case. About one item in three has a due date.
      actions.push_back(ActionItem{text, owner.empty() ? std::nullopt : std::optional<std::string>(owner),
                                   random() % 3 ? std::nullopt : std::optional<std::string>(random() % 2 ? "Friday" : "monday")});
    }
    // Stops at the first round that differs; the round number in the message tells which one.
    ASSERT_EQ(merge_items(items), reference_merge(items)) << "round " << round;
    ASSERT_EQ(merge_action_items(actions), reference_action_merge(actions)) << "round " << round;
  }
}

ActionItem item(std::string task, std::optional<std::string> owner = std::nullopt,
                std::optional<std::string> due = std::nullopt) {
  return ActionItem{std::move(task), std::move(owner), std::move(due)};
}

TEST(MergeActionItems, MergeOnlyWhenOwnersAndDueDatesAgree) {
  // The task comes from the second item, with six tokens against three, but the owner keeps the
  // spelling of the first.
  EXPECT_EQ(merge_action_items({item("Send the deck", "Dana"), item("Send the deck to the board", "dana")}),
            (std::vector<ActionItem>{item("Send the deck to the board", "Dana")}));
  // Identical tasks for different people are two pieces of work, so both stay.
  EXPECT_EQ(merge_action_items({item("Send the deck", "Dana"), item("Send the deck", "Lee")}),
            (std::vector<ActionItem>{item("Send the deck", "Dana"), item("Send the deck", "Lee")}));
  EXPECT_EQ(merge_action_items({item("Send the deck", "Dana"), item("send the deck", "dana.")}),
            (std::vector<ActionItem>{item("Send the deck", "Dana")}));
  // A missing owner or due date is filled in; one already there stays.
  EXPECT_EQ(merge_action_items({item("Send the deck"), item("Send the deck", " Dana ", "Friday"),
                                item("Send the deck", "Dana", "friday!")}),
            (std::vector<ActionItem>{item("Send the deck", "Dana", "Friday")}));
  // The missing owner agrees with Lee, but Monday and Tuesday do not agree, and one disagreement
  // is enough to keep the items apart.
  EXPECT_EQ(merge_action_items({item("Book the room", std::nullopt, "Monday"), item("Book the room", "Lee", "Tuesday")}),
            (std::vector<ActionItem>{item("Book the room", std::nullopt, "Monday"), item("Book the room", "Lee", "Tuesday")}));
  // Blank owners are absent; blank or filler tasks go.
  EXPECT_EQ(merge_action_items({item("  ", "Dana"), item("No action items", "Dana"), item(" Call Lee ", " ", "\t")}),
            (std::vector<ActionItem>{item("Call Lee")}));
}

TEST(MergeActionItems, PassesOverAnItemWhoseOwnerDiffersToFindALaterOne) {
  // The third task matches Lee's item by its words, but not by owner. The search has to go on to
  // Dana's item, which then takes the longer task in its own position.
  EXPECT_EQ(merge_action_items({item("Send the deck", "Lee"), item("Send the deck", "Dana"),
                                item("Send the deck to the board", "Dana")}),
            (std::vector<ActionItem>{item("Send the deck", "Lee"), item("Send the deck to the board", "Dana")}));
}

SummaryStructured classic(std::string tldr, std::vector<ActionItem> actions, Texts decisions, Texts questions = {},
                          Texts topics = {}) {
  return SummaryStructured{std::move(tldr), std::move(actions), std::move(decisions), std::move(questions),
                           std::move(topics)};
}

// The summaries are split into sentences, merged like list items and joined again with single
// spaces. "we approved the budget." is therefore dropped as a repeat, and the double space in the
// first window disappears.
TEST(ClassicFold, MergesSentencesAndEveryListAcrossWindows) {
  const std::vector<SummaryStructured> windows = {
      classic("We approved the budget.  Dana joins in May.", {item("Send the deck", "Dana")},
              {"Budget approved.", "None"}, {"Who owns hiring?"}, {"Budget"}),
      classic("we approved the budget. Lee will hire.", {item("Send the deck to the board", "dana"), item("No action items")},
              {"Budget approved for Q3."}, {"There are no open questions"}, {"budget", "Hiring"}),
      classic("", {}, {"N/A"}, {}, {"Hiring plan for support"})};
  const SummaryStructured folded = fold_classic_windows(windows);
  EXPECT_EQ(folded.tldr, "We approved the budget. Dana joins in May. Lee will hire.");
  EXPECT_EQ(folded.action_items, (std::vector<ActionItem>{item("Send the deck to the board", "Dana")}));
  EXPECT_EQ(folded.decisions, (Texts{"Budget approved for Q3."}));
  // "There are no open questions" is not among the recognised fillers, so it stays even beside a
  // real question.
  EXPECT_EQ(folded.open_questions, (Texts{"Who owns hiring?", "There are no open questions"}));
  // "budget" repeats the first topic, and "Hiring" gives way in its place to the longer topic from
  // the third window.
  EXPECT_EQ(folded.key_topics, (Texts{"Budget", "Hiring plan for support"}));
  // The input is read, not changed.
  EXPECT_EQ(windows[0].decisions, (Texts{"Budget approved.", "None"}));
}

TEST(ClassicFold, OfNoWindowsIsEmpty) { EXPECT_EQ(fold_classic_windows({}), SummaryStructured{}); }

TEST(ClassicFold, KeepsDenseScriptAndComposedTextsApart) {
  const SummaryStructured folded =
      fold_classic_windows({classic("会議を延期。", {}, {"会議を延期"}, {}, {"Caf\u00E9 launch"}),
                            classic("会議を延期する。", {}, {"会議を延期する", "予算を承認"}, {}, {"cafe\u0301 launch"})});
  // The longer sentence contains the four character pairs of the shorter one and adds two, so it
  // wins. 予算を承認 shares no pair with it and stays as a decision of its own.
  EXPECT_EQ(folded.tldr, "会議を延期する。");
  EXPECT_EQ(folded.decisions, (Texts{"会議を延期する", "予算を承認"}));
  EXPECT_EQ(folded.key_topics, (Texts{"Caf\u00E9 launch"}));
}

Section section(std::string heading, bool bullets, Texts content) {
  return Section{std::move(heading), bullets, std::move(content)};
}

// Headings match only when their keys are equal, which is stricter than for items. "budget:" and "
// BUDGET " join "Budget", but "Budget review" stays separate, although as an item it would count
// as a near duplicate.
TEST(SectionedFold, MergesSectionsWithTheSameHeadingKey) {
  const std::vector<SectionedSummary> windows = {
      SectionedSummary{"The team met.", {section("Budget", true, {"Approved", "None"}), section("Empty", false, {})},
                       {item("Send the deck", "Dana")}},
      SectionedSummary{"The team met. Hiring came up.",
                       {section("budget:", false, {"approved.", "Spend capped"}), section("Budget review", true, {"Q4"})},
                       {item("send the deck", "Dana", "Friday")}},
      SectionedSummary{"", {section(" BUDGET ", false, {"Spend capped at 1M"}), section("Empty", true, {" "})}, {}}};
  const SectionedSummary folded = fold_sectioned_windows(windows);
  EXPECT_EQ(folded.exec_summary, "The team met. Hiring came up.");
  // The first occurrence of a heading settles its spelling, its bullets flag and its position.
  // Contents merge as items do: "Approved" outlasts "approved.", and "Spend capped" yields to the
  // longer text. "Empty" is kept although it has no content, since its later blank line is
  // dropped.
  EXPECT_EQ(folded.sections, (std::vector<Section>{section("Budget", true, {"Approved", "Spend capped at 1M"}),
                                                   section("Empty", false, {}), section("Budget review", true, {"Q4"})}));
  // The task and owner are those of the first window; only the missing due date comes from the
  // second.
  EXPECT_EQ(folded.action_items, (std::vector<ActionItem>{item("Send the deck", "Dana", "Friday")}));
  EXPECT_EQ(fold_sectioned_windows({}), SectionedSummary{});
}

}  // namespace
}  // namespace tavik::summarize
