/*
 * Covers how spoken words get the time they were first seen. Interim texts fill a history of
 * normalized words with times, and a final result is then aligned with that history, takes over
 * the times of matching words and consumes the entries it has passed. The cases build up from
 * normalizing one word, through storing and stamping, to the tie rule of the alignment.
 */
#include "tavik/recorder_services/word_history.h"

#include <gtest/gtest.h>

namespace tavik::recorder_services {
namespace {

struct NormalizeCase {
  std::string in;
  std::string out;
};

class NormalizeWord : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeWord, KeepsLettersDigitsAndApostrophesInLowerCase) {
  EXPECT_EQ(normalize_word(GetParam().in), GetParam().out);
}

// Accented letters are kept, "½" counts as a digit, and a word of pure punctuation becomes empty.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeWord,
                         ::testing::Values(NormalizeCase{"Hello,", "hello"}, NormalizeCase{"world!", "world"},
                                           NormalizeCase{"Don't", "don't"}, NormalizeCase{"Ünïcödé", "ünïcödé"},
                                           NormalizeCase{"İ", "i\xCC\x87"},  // full mapping: two characters
                                           NormalizeCase{"42nd", "42nd"}, NormalizeCase{"½", "½"},
                                           NormalizeCase{"--", ""}, NormalizeCase{"Σ", "σ"}));

TEST(WordHistory, AnInterimStoresItsNormalizedWords) {
  WordHistory history;
  // Runs of spaces and tabs separate words, and "--" normalizes to nothing, so only two entries
  // are stored.
  track_interim_words(history, "Hello,  world!\t--", 1000);
  EXPECT_EQ(history.words, (std::vector<std::pair<std::string, std::int64_t>>{{"hello", 1000}, {"world", 1000}}));
  // The next interim keeps the first-seen times of the words it repeats.
  track_interim_words(history, "hello world again", 2000);
  EXPECT_EQ(history.words,
            (std::vector<std::pair<std::string, std::int64_t>>{{"hello", 1000}, {"world", 1000}, {"again", 2000}}));
}

TEST(WordHistory, AnInterimOfMoreThan400WordsKeepsTheLast400) {
  std::string text;
  for (int i = 0; i < 450; ++i) text += "w" + std::to_string(i) + " ";
  WordHistory history;
  track_interim_words(history, text, 1);
  ASSERT_EQ(history.words.size(), WORD_HISTORY_LIMIT);
  // Of w0 to w449 the oldest 50 are dropped, which leaves w50 in front.
  EXPECT_EQ(history.words.front().first, "w50");
  EXPECT_EQ(history.words.back().first, "w449");
}

TEST(WordHistory, FinalWordsTakeTheFirstSeenTimesOfTheirMatches) {
  WordHistory history;
  history.words = {{"a", 10}, {"b", 20}, {"c", 30}};
  // Matching compares normalized forms, so "B" finds "b" and "c." finds "c", yet the entries keep
  // the original spelling. "d" has no match and gets no time. "a" is used up too, because it lies
  // before the last match.
  const auto entries = stamp_final_words(history, {{"B", 0, 100}, {"c.", 100, 200}, {"d", 200, 300}});
  EXPECT_EQ(entries, (std::vector<WordEntry>{{"B", 0, 100, 20}, {"c.", 100, 200, 30}, {"d", 200, 300, {}}}));
  EXPECT_TRUE(history.words.empty()) << "everything up to the last match is consumed";
}

TEST(WordHistory, AFinalThatMatchesNothingLeavesTheHistory) {
  WordHistory history;
  history.words = {{"a", 10}, {"b", 20}};
  // An empty word matches nothing either, and without a match there is no point up to which the
  // history could be consumed.
  const auto entries = stamp_final_words(history, {{"x", 0, 1}, {"", 1, 2}});
  EXPECT_EQ(entries, (std::vector<WordEntry>{{"x", 0, 1, {}}, {"", 1, 2, {}}}));
  EXPECT_EQ(history.words.size(), 2u);
}

TEST(WordHistory, EntriesAfterTheLastMatchStayForTheNextFinal) {
  WordHistory history;
  history.words = {{"one", 1}, {"two", 2}, {"three", 3}};
  stamp_final_words(history, {{"One", 0, 1}});
  EXPECT_EQ(history.words, (std::vector<std::pair<std::string, std::int64_t>>{{"two", 2}, {"three", 3}}));
}

TEST(AlignWords, TiesSkipTheHistoryWord) {
  // History [a, b], new [b, a]: both alignments have length 1; the walk
  // skips history "a" first, so new "b" matches history "b".
  const auto matches = align_words({"a", "b"}, {"b", "a"});
  // The result has one slot per new word, holding an index into the history. New "b" takes index
  // 1; new "a" could only match index 0, which would cross that pair, so it stays empty.
  EXPECT_EQ(matches, (std::vector<std::optional<std::size_t>>{1, std::nullopt}));
}

}  // namespace
}  // namespace tavik::recorder_services
