// The five segment operations keep text, words and times in agreement.

#include "tavik/transcript/segment_edit.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

// Tests edits that change a segment's text or span while its timed words must still describe it.
// The shared rule is that the words, joined by single spaces, give the text and lie within the
// segment's times. Where an edit cannot keep that rule from the words it has, it drops the words
// and keeps the text. Several tests finish with the rule's own check, so that check is tested
// first.
Segment segment(std::uint32_t start, std::uint32_t end, std::string text, std::vector<Word> words = {}) {
  Segment s;
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  s.words = std::move(words);
  return s;
}

struct MatchCase {
  const char* name;
  Segment segment;
  bool expected;
};

class WordsMatchText : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WordsMatchText, AsTheRuleSays) { EXPECT_EQ(segment_words_match_text(GetParam().segment), GetParam().expected); }

// A segment without words satisfies the rule whatever its text. The words may stand out of time
// order, but each must end no earlier than it starts and stay within the segment.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordsMatchText,
    ::testing::Values(
        MatchCase{"no_words", segment(0, 10, "anything"), true},
        MatchCase{"joined", segment(0, 1000, "a b", {{"a", 0, 400}, {"b", 500, 900}}), true},
        MatchCase{"double_space", segment(0, 1000, "a  b", {{"a", 0, 400}, {"b", 500, 900}}), false},
        MatchCase{"word_before_start", segment(100, 1000, "a b", {{"a", 50, 400}, {"b", 500, 900}}), false},
        MatchCase{"word_after_end", segment(0, 800, "a b", {{"a", 0, 400}, {"b", 500, 900}}), false},
        MatchCase{"word_end_before_start", segment(0, 1000, "a b", {{"a", 300, 200}, {"b", 500, 900}}), false},
        MatchCase{"order_plays_no_part", segment(0, 1000, "a b", {{"a", 500, 900}, {"b", 0, 400}}), true},
        MatchCase{"cyrillic", segment(0, 1000, "Привет мир", {{"Привет", 0, 400}, {"мир", 500, 900}}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Four tokens and four words line up, so dropping two moves the start to 1600, where "go" begins.
TEST(DropLeadingWords, MovesTheStartOntoTheNextWordWhenEveryTokenHasAWord) {
  Segment s = segment(1000, 3000, "so we go now",
                      {{"so", 1000, 1200}, {"we", 1300, 1500}, {"go", 1600, 2000}, {"now", 2100, 2900}});
  drop_leading_words(s, 2);
  EXPECT_EQ(s.text, "go now");
  EXPECT_EQ(s.start_ms, 1600u);
  EXPECT_EQ(s.end_ms, 3000u);
  ASSERT_EQ(s.words.size(), 2u);
  EXPECT_EQ(s.words[0].text, "go");
  EXPECT_TRUE(segment_words_match_text(s));
}

// Four tokens face three words, so their times cannot be trusted to fit. One of four tokens goes,
// which moves the start by a quarter of 2000 ms: 1000 + 500 = 1500.
TEST(DropLeadingWords, MovesTheStartInProportionAndDropsWordsThatDoNotLineUp) {
  Segment s =
      segment(1000, 3000, "one two three four", {{"one", 1000, 1100}, {"two", 1200, 1300}, {"three", 1400, 1500}});
  drop_leading_words(s, 1);
  EXPECT_EQ(s.start_ms, 1500u);
  EXPECT_EQ(s.text, "two three four");
  EXPECT_TRUE(s.words.empty());
}

// Dropping none, exactly all three or more than all leaves the segment as it was, start time
// included.
TEST(DropLeadingWords, NeverEmptiesTheSegment) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
    Segment s = segment(0, 900, "ein zwei drei");
    drop_leading_words(s, n);
    EXPECT_EQ(s.text, "ein zwei drei") << n;
    EXPECT_EQ(s.start_ms, 0u);
  }
}

TEST(DropLeadingWords, SplitsAtEveryUnicodeSpaceAndJoinsWithOne) {
  // A no-break space and an ideographic space separate words too.
  Segment s = segment(0, 3000, "안녕\u00A0하세요\u3000여러분");
  drop_leading_words(s, 1);
  EXPECT_EQ(s.text, "하세요 여러분");
  // One of three tokens goes, so the start moves by a third of 3000 ms.
  EXPECT_EQ(s.start_ms, 1000u);
}

// The old word "New York" holds a space and so takes two of the three new pieces, while "city"
// takes one. The times stay with the old words.
TEST(SetTextKeepWords, LaysTheNewPiecesOverTheOldWords) {
  Segment s = segment(0, 2000, "New York city", {{"New York", 0, 800}, {"city", 900, 1500}});
  set_text_keep_words(s, "new york city");
  ASSERT_EQ(s.words.size(), 2u);
  EXPECT_EQ(s.words[0], (Word{"new york", 0, 800}));
  EXPECT_EQ(s.words[1], (Word{"city", 900, 1500}));
  EXPECT_EQ(s.text, "new york city");
  EXPECT_EQ(s.start_ms, 0u);
  EXPECT_EQ(s.end_ms, 2000u);
}

// Only the plain space separates pieces here: the tab and the no-break space stay inside a piece.
// Each text therefore has two pieces where the old words need three.
TEST(SetTextKeepWords, RemovesTheWordsWhenThePiecesDoNotLineUp) {
  for (const char* text : {"new-york city", "new york\tcity", "café au\u00A0lait"}) {
    Segment s = segment(0, 2000, "New York city", {{"New York", 0, 800}, {"city", 900, 1500}});
    set_text_keep_words(s, text);
    EXPECT_TRUE(s.words.empty()) << text;
    EXPECT_EQ(s.text, text);
  }
}

TEST(SetTextKeepWords, ReplacesOnlyTheTextOfASegmentWithoutWords) {
  Segment s = segment(5, 9, "Tuesday works");
  set_text_keep_words(s, "tuesday works");
  EXPECT_EQ(s, segment(5, 9, "tuesday works"));
}

// Words are matched without case and punctuation, so "So," takes the times of "so", and "um"
// disappears. "now." has no match and gets zero length at 1400, where "go" ends.
TEST(ApplyPolishedText, RetimesMatchedWordsAndPlacesNewOnesAfterTheirNeighbour) {
  Segment s = segment(0, 3000, "um so we go", {{"um", 0, 300}, {"so", 400, 600}, {"we", 700, 900}, {"go", 1000, 1400}});
  apply_polished_text(s, "So, we go now.");
  ASSERT_EQ(s.words.size(), 4u);
  EXPECT_EQ(s.words[0], (Word{"So,", 400, 600}));
  EXPECT_EQ(s.words[1], (Word{"we", 700, 900}));
  EXPECT_EQ(s.words[2], (Word{"go", 1000, 1400}));
  EXPECT_EQ(s.words[3], (Word{"now.", 1400, 1400}));
  EXPECT_TRUE(segment_words_match_text(s));
}

TEST(ApplyPolishedText, MatchesAccentedAndCyrillicWordsCaseFolded) {
  Segment s = segment(0, 3000, "ЭТО café", {{"ЭТО", 0, 500}, {"café", 600, 1000}});
  apply_polished_text(s, "Это Café!");
  ASSERT_EQ(s.words.size(), 2u);
  EXPECT_EQ(s.words[0], (Word{"Это", 0, 500}));
  EXPECT_EQ(s.words[1], (Word{"Café!", 600, 1000}));
}

// There is no earlier neighbour to follow, so "Then" gets zero length at 700, where "we" starts.
TEST(ApplyPolishedText, GivesAnUnmatchedFirstWordTheStartOfTheFirstMatch) {
  Segment s = segment(0, 3000, "we go", {{"we", 700, 900}, {"go", 1000, 1400}});
  apply_polished_text(s, "Then we go");
  ASSERT_EQ(s.words.size(), 3u);
  EXPECT_EQ(s.words[0], (Word{"Then", 700, 700}));
}

// Joining words with single spaces could not give back the first three texts. The last has correct
// spacing, but none of its four words matches an old one.
TEST(ApplyPolishedText, RemovesTheWordsWhenTheTextIsNotSingleSpacedOrHalfIsNew) {
  const std::vector<Word> words{{"we", 0, 400}, {"go", 500, 900}};
  for (const char* text : {"we go ", "we\ngo", "we  go", "they left the room"}) {
    Segment s = segment(0, 1000, "we go", words);
    apply_polished_text(s, text);
    EXPECT_TRUE(s.words.empty()) << text;
    EXPECT_EQ(s.text, text);
  }
}

// A match word by word would find no single new word for "New York"; laying the pieces over the
// old words keeps both.
TEST(ApplyPolishedText, FallsBackToLayingPiecesWhenAWordHoldsASpace) {
  Segment s = segment(0, 2000, "New York city", {{"New York", 0, 800}, {"city", 900, 1500}});
  apply_polished_text(s, "new york city");
  ASSERT_EQ(s.words.size(), 2u);
  EXPECT_EQ(s.words[0].text, "new york");
}

// "two" starts at 1000, before the cut, and stays, but its end is pulled back from 1900 to 1500 so
// that it does not pass the new end of the segment.
TEST(TruncateSegmentAt, KeepsTheWordsThatStartBeforeTheCut) {
  Segment s = segment(0, 3000, "one two three", {{"one", 0, 900}, {"two", 1000, 1900}, {"three", 2000, 2900}});
  ASSERT_TRUE(truncate_segment_at(s, 1500));
  EXPECT_EQ(s.text, "one two");
  EXPECT_EQ(s.end_ms, 1500u);
  EXPECT_EQ(s.words.back(), (Word{"two", 1000, 1500}));
}

// False tells the caller that no segment is left to keep: one cut falls before the first word, the
// other exactly on the segment's start.
TEST(TruncateSegmentAt, ReportsWhenNothingRemains) {
  Segment before_first_word = segment(0, 3000, "one", {{"one", 1000, 2000}});
  EXPECT_FALSE(truncate_segment_at(before_first_word, 500));
  Segment at_start = segment(700, 900, "x");
  EXPECT_FALSE(truncate_segment_at(at_start, 700));
}

TEST(TruncateSegmentAt, OnlyMovesTheEndOfASegmentWithoutWords) {
  Segment s = segment(100, 3000, "text stays");
  ASSERT_TRUE(truncate_segment_at(s, 2000));
  EXPECT_EQ(s, segment(100, 2000, "text stays"));
}

// The end stays at 3000, as a cut never lengthens a segment. The text is still rebuilt, so wording
// that differs from the words is replaced by "one two".
TEST(TruncateSegmentAt, RebuildsTheTextFromTheWordsWhenTheCutIsPastTheEnd) {
  Segment s = segment(0, 3000, "edited text", {{"one", 0, 900}, {"two", 1000, 1900}});
  ASSERT_TRUE(truncate_segment_at(s, 5000));
  EXPECT_EQ(s.end_ms, 3000u);
  EXPECT_EQ(s.text, "one two");
}

// The third segment has no entry in the mask and stays, so a mask that is too short removes
// nothing beyond its end.
TEST(RetainByMask, KeepsSegmentsPastTheEndOfTheMask) {
  std::vector<Segment> segments{segment(0, 1, "a"), segment(1, 2, "b"), segment(2, 3, "c")};
  retain_by_mask(segments, {true, false});
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, "a");
  EXPECT_EQ(segments[1].text, "c");
}

}  // namespace
}  // namespace tavik::transcript
