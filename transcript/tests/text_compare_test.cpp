// Word keys, comparison texts and text similarity, in several scripts.

#include "tavik/transcript/text_compare.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

TEST(NormalizeWord, StripsPunctuationAtTheEndsAndLowers) {
  EXPECT_EQ(normalize_word("\u201CHello!\u201D"), "hello");
  // A word without letters becomes an empty key. The emoji below gives the same result.
  EXPECT_EQ(normalize_word("-"), "");
  // Only the ends are stripped, so the apostrophe inside the word stays.
  EXPECT_EQ(normalize_word("  don't, "), "don't");
  EXPECT_EQ(normalize_word("«Café»"), "café");
  EXPECT_EQ(normalize_word("ПРИВЕТ!"), "привет");
  EXPECT_EQ(normalize_word("(東京)"), "東京");
  EXPECT_EQ(normalize_word("👍"), "");
}

struct ComparisonCase {
  const char* text;
  const char* expected;
};

class NormalizeForComparison : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(NormalizeForComparison, KeepsTheWordsOfEveryScript) {
  EXPECT_EQ(normalize_for_comparison(GetParam().text), GetParam().expected);
}

// Bracketed and parenthesised tags go together with their content, and runs of spaces shrink to
// one. A full stop between two Japanese sentences becomes a space, so their words do not fuse. The
// decomposed accent is kept as it came and not turned into the single-character form.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeForComparison,
                         ::testing::Values(ComparisonCase{"[BLANK_AUDIO] Thanks, everyone!", "thanks everyone"},
                                           // Accented letters stay in their word.
                                           ComparisonCase{"Café au lait", "café au lait"},
                                           ComparisonCase{"\u266A \u266B", ""},
                                           ComparisonCase{"Бюджет утверждён.", "бюджет утверждён"},
                                           ComparisonCase{"Ο προϋπολογισμός εγκρίθηκε", "ο προϋπολογισμός εγκρίθηκε"},
                                           ComparisonCase{"تمت الموافقة على الميزانية", "تمت الموافقة على الميزانية"},
                                           ComparisonCase{"予算は承認されました。はい", "予算は承認されました はい"},
                                           ComparisonCase{"예산이  승인되었습니다!", "예산이 승인되었습니다"},
                                           ComparisonCase{"Great 👍 (applause) done", "great done"},
                                           // A decomposed accent stays with its letter.
                                           ComparisonCase{"Cafe\u0301!", "cafe\u0301"}));

TEST(TextSimilarity, ComparesWordPairsOrWords) {
  EXPECT_FLOAT_EQ(text_similarity("the budget is approved", "The budget is approved."), 1.0f);
  // One side has a single word and so no pair, and the comparison falls back to words: one shared
  // out of three distinct.
  EXPECT_FLOAT_EQ(text_similarity("yes", "yes we can"), 1.0f / 3.0f);
  // The pairs are {a b, b a} against {a b}: one shared out of two distinct.
  EXPECT_FLOAT_EQ(text_similarity("a b a b", "a b"), 0.5f);
  EXPECT_FLOAT_EQ(text_similarity("\u266A \u266B", "anything"), 0.0f);
  // Two texts without words score 0, not 1, so empty segments never count as copies of each other.
  EXPECT_FLOAT_EQ(text_similarity("", ""), 0.0f);
}

TEST(TextSimilarity, FindsTheSameSpeechInNonLatinScripts) {
  // Without the letters of these scripts both sides would compare as
  // nothing and a bleed copy could never be recognised.
  EXPECT_FLOAT_EQ(text_similarity("Бюджет утверждён на год.", "бюджет утверждён на год"), 1.0f);
  EXPECT_FLOAT_EQ(text_similarity("예산이 승인되었습니다", "예산이 승인되었습니다."), 1.0f);
  // Without spaces each side is one long word, so this match also rests on the fallback to single
  // words.
  EXPECT_FLOAT_EQ(text_similarity("予算は承認されました。", "予算は承認されました"), 1.0f);
  EXPECT_FLOAT_EQ(text_similarity("Бюджет утверждён", "Погода хорошая"), 0.0f);
  // Losing one letter spoils just the pair it belongs to: "au lait" is shared, while "café au" and
  // "caf au" differ, which makes one of three.
  EXPECT_FLOAT_EQ(text_similarity("Café au lait", "Caf au lait"), 1.0f / 3.0f);
}

TEST(TextSimilarity, KeepsTheWordsAroundNoiseTags) {
  // The tags must go before pairs are formed; otherwise they would add pairs that the other side
  // lacks.
  EXPECT_FLOAT_EQ(text_similarity("(laughter) we agreed (applause)", "We agreed."), 1.0f);
}

TEST(WordPairs, CountsEachPairOnce) {
  // The four words form three neighbouring pairs, and "a b" occurs twice, so the set holds two.
  // Order matters: "a b" and "b a" are different pairs.
  const auto pairs = word_pairs(std::vector<std::string>{"a", "b", "a", "b"});
  EXPECT_EQ(pairs, (std::set<WordPair>{{"a", "b"}, {"b", "a"}}));
  EXPECT_TRUE(word_pairs(std::vector<std::string>{"alone"}).empty());
}

}  // namespace
}  // namespace tavik::transcript
