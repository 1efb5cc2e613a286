#include "streaming/word_agreement.h"

#include <gtest/gtest.h>

namespace tavik::providers_local::streaming {
namespace {

std::vector<TimedWord> words(std::initializer_list<TimedWord> list) { return list; }

std::vector<std::string> texts(const std::vector<TimedWord>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.text);
  return out;
}

TEST(SegmentsToWords, AnEntrySharesItsTimeEvenlyAmongItsWords) {
  EXPECT_EQ(segments_to_words({{"one two three", 0, 1000}}),
            words({{"one", 0, 333}, {"two", 333, 666}, {"three", 666, 1000}}));
  EXPECT_EQ(segments_to_words({{"a b", 500, 500}}), words({{"a", 500, 500}, {"b", 500, 500}}));
  // A single word keeps its own times; white space of any kind splits.
  EXPECT_EQ(segments_to_words({{" Hello,", 100, 350}, {"big\u00A0world", 400, 600}}),
            words({{"Hello,", 100, 350}, {"big", 400, 500}, {"world", 500, 600}}));
  EXPECT_TRUE(segments_to_words({{"   ", 0, 100}}).empty());
}

// Scripts written without spaces become units instead of vanishing, so
// live captions in those languages can be agreed on and finalised.
TEST(SegmentsToWords, ChineseJapaneseAndKoreanTextIsSplitIntoUnits) {
  const auto chinese = segments_to_words({{"我们开会。", 0, 900}});
  ASSERT_GE(chinese.size(), 2u);
  std::string joined;
  for (const auto& w : chinese) joined += w.text;
  EXPECT_EQ(joined, "我们开会。");
  EXPECT_EQ(chinese.front().start_ms, 0);
  EXPECT_EQ(chinese.back().end_ms, 900);
  EXPECT_EQ(chinese.back().text.substr(chinese.back().text.size() - 3), "。") << "punctuation stays with its word";

  const auto japanese = segments_to_words({{"会議を始めます", 0, 1000}});
  EXPECT_GE(japanese.size(), 2u);

  // Korean separates words with spaces; each word is one unit.
  EXPECT_EQ(texts(segments_to_words({{"회의를 시작합니다", 0, 1000}})),
            (std::vector<std::string>{"회의를", "시작합니다"}));

  // Mixed text keeps its Latin words as they are.
  const auto mixed = texts(segments_to_words({{"Zoom会议 starts now", 0, 1000}}));
  ASSERT_GE(mixed.size(), 4u);
  EXPECT_EQ(mixed.front(), "Zoom");
  EXPECT_EQ(mixed[mixed.size() - 2], "starts");
  EXPECT_EQ(mixed.back(), "now");
}

TEST(SegmentsToWords, TheSameCjkTextGivesTheSameUnitsInEveryDecode) {
  const auto first = segments_to_words({{"今天我们讨论预算", 0, 1200}});
  const auto second = segments_to_words({{"今天我们讨论预算和计划", 0, 1600}});
  EXPECT_GE(common_prefix_len(first, second), first.size() - 1);
}

TEST(ClampSegments, TimesStayInsideTheWindow) {
  const auto clamped = clamp_segments({{"a", -50, 200}, {"b", 900, 1400}, {"c", 1500, 1200}}, 1000);
  EXPECT_EQ(clamped, (std::vector<TimedSegment>{{"a", 0, 200}, {"b", 900, 1000}, {"c", 1000, 1000}}));
}

TEST(CommonPrefixLen, ComparesNormalisedWords) {
  EXPECT_EQ(common_prefix_len(words({{"So", 0, 1}, {"we", 1, 2}, {"start", 2, 3}}),
                              words({{"so", 0, 1}, {"we,", 1, 2}, {"started", 2, 3}})),
            2u);
  // Two words that both normalise to nothing are equal.
  EXPECT_EQ(common_prefix_len(words({{"-", 0, 1}, {"a", 1, 2}}), words({{"…", 0, 1}, {"A.", 1, 2}})), 2u);
  EXPECT_EQ(common_prefix_len({}, words({{"a", 0, 1}})), 0u);
}

TEST(FindRunAlignment, NeedsThreeAgreeingWordsWithinASecond) {
  const auto previous = words({{"x", 0, 100}, {"alpha", 1000, 1200}, {"beta", 1300, 1500}, {"gamma", 1600, 1800}});
  auto two = words({{"y", 0, 100}, {"alpha", 1100, 1200}, {"beta", 1350, 1500}, {"delta", 1650, 1800}});
  EXPECT_FALSE(find_run_alignment(previous, two, 1));
  auto three = words({{"y", 0, 100}, {"alpha", 1100, 1200}, {"beta", 1350, 1500}, {"gamma", 1650, 1800}});
  EXPECT_EQ(find_run_alignment(previous, three, 1), (AgreementMatch{4, 4}));
  // Starts more than a second apart never pair.
  auto late = words({{"y", 0, 100}, {"alpha", 2100, 2200}, {"beta", 2350, 2500}, {"gamma", 2650, 2800}});
  EXPECT_FALSE(find_run_alignment(previous, late, 1));
}

TEST(FindRunAlignment, TheCloserThenTheLongerRunWins) {
  // Two runs start equally close (d = 0): "a b c" and "d e f g"; the longer wins.
  const auto previous = words({{"a", 0, 10},
                               {"b", 100, 110},
                               {"c", 200, 210},
                               {"q", 300, 310},
                               {"d", 400, 410},
                               {"e", 500, 510},
                               {"f", 600, 610},
                               {"g", 700, 710}});
  const auto next = words({{"a", 0, 10},
                           {"b", 100, 110},
                           {"c", 200, 210},
                           {"r", 300, 310},
                           {"d", 400, 410},
                           {"e", 500, 510},
                           {"f", 600, 610},
                           {"g", 700, 710}});
  EXPECT_EQ(find_run_alignment(previous, next, 0), (AgreementMatch{8, 8}));
}

TEST(FindRunAlignment, SkippedWordsMustOverlapInTime) {
  // The new decode has a word before the run that the previous one lacks.
  const auto previous = words({{"a", 1000, 1100}, {"b", 1200, 1300}, {"c", 1400, 1500}});
  const auto next = words({{"um", 0, 300}, {"a", 1000, 1100}, {"b", 1200, 1300}, {"c", 1400, 1500}});
  EXPECT_FALSE(find_run_alignment(previous, next, 0));
  // Both skip a word, and the skipped stretches overlap: accepted.
  const auto previous2 = words({{"uh", 0, 400}, {"a", 1000, 1100}, {"b", 1200, 1300}, {"c", 1400, 1500}});
  EXPECT_EQ(find_run_alignment(previous2, next, 0), (AgreementMatch{4, 4}));
  // Only the previous decode skipped something: accepted.
  EXPECT_EQ(find_run_alignment(previous2, previous, 0), (AgreementMatch{3, 4}));
}

TEST(FindAgreementAnchor, FindsTheLatestWordWithAPartnerInsideTheBounds) {
  const auto previous = words({{"one", 1000, 1500}, {"two", 1500, 2100}, {"three", 2100, 16001}});
  const auto next = words({{"one", 1040, 1520}, {"two", 1600, 2050}, {"three", 2050, 16001}});
  // "three" ends at 16001 on both sides: outside [1150, 16000].
  EXPECT_EQ(find_agreement_anchor(previous, next, 1150, 16000, 150), (AgreementMatch{2, 2}));
  // With a lower bound on the clipped ends only "one" (1500 and 1520) is left.
  EXPECT_EQ(find_agreement_anchor(previous, next, 1150, 2040, 150), (AgreementMatch{1, 1}));
  EXPECT_FALSE(find_agreement_anchor(previous, next, 1150, 2040, 10));
  EXPECT_FALSE(find_agreement_anchor({}, next, 0, 20000, 150));
}

}  // namespace
}  // namespace tavik::providers_local::streaming
