/*
 * Checks how a transcript is cut into windows that fit a model's context, from the bottom up.
 * Token estimates come first, then the splitting of lines into turns, then the packing of turns
 * into windows, and last the budget computed from a context size. Expected sizes are mostly
 * derived with estimate_tokens itself, so the fixed numbers in the estimate table are what anchors
 * the packing tests. A turn that reaches the budget is cut into pieces that repeat its prefix, and
 * much of the code checks what those pieces must keep.
 */
#include "tavik/summarize/transcript_windows.h"

#include <gtest/gtest.h>

#include "tavik/base/utf8.h"
#include "tavik/summarize/context_budget.h"
#include "test_text.h"

namespace tavik::summarize {
namespace {

using test_text::repeat;

struct EstimateCase {
  std::string name;
  std::string text;
  std::uint64_t tokens;
};

class TokenEstimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(TokenEstimate, CountsDenseCharactersWholeAndOthersAtAThird) {
  EXPECT_EQ(estimate_tokens(GetParam().text), GetParam().tokens);
}

// An ordinary character weighs 0.34 and a dense one 1, and the sum is rounded up once at the end.
// Three letters give 1.02, hence 2; six Cyrillic letters give 2.04, hence 3. Rounding each
// character up instead would make them 3 and 6.
INSTANTIATE_TEST_SUITE_P(
    Texts, TokenEstimate,
    ::testing::Values(EstimateCase{"Empty", "", 0}, EstimateCase{"OneLetter", "a", 1},
                      EstimateCase{"ThreeLetters", "abc", 2},
                      // Two dense, three ordinary at 1.02: 3.02 rounds up.
                      EstimateCase{"IdeographsSpaceLetters", "会議 ab", 4},
                      EstimateCase{"HangulSyllables", "안녕하세요", 5}, EstimateCase{"Thai", "\u0E01\u0E32", 2},
                      EstimateCase{"KatakanaPhoneticExtension", "\u31F0", 1},
                      EstimateCase{"ExtensionB", "\U00020000", 1}, EstimateCase{"Emoji", "\U0001F600", 1},
                      EstimateCase{"CyrillicIsOrdinary", "привет", 3},
                      // Single precision: double precision would give 52 and 103.
                      EstimateCase{"OneHundredFiftyLetters", repeat("a", 150), 51},
                      EstimateCase{"ThreeHundredLetters", repeat("a", 300), 102},
                      EstimateCase{"InvalidBytesCountAsOrdinary", "\xFF\xFE\xFD", 2}),
    [](const auto& info) { return info.param.name; });

struct LinesCase {
  std::string name;
  std::string transcript;
  std::vector<std::string> turns;
};

class TranscriptTurns : public ::testing::TestWithParam<LinesCase> {};

TEST_P(TranscriptTurns, FollowTheStampedLines) {
  EXPECT_EQ(split_transcript_lines(GetParam().transcript), GetParam().turns);
}

// A turn starts at a line with a stamp in its first column and at least one byte after it; other
// lines continue the turn before them. The shape of the stamp is enough, so 99:99:99 counts. Blank
// lines, headings and lines wrapped in underscores are dropped even in the middle of a transcript,
// while a lone "_" is too short to be wrapped and stays.
INSTANTIATE_TEST_SUITE_P(
    Transcripts, TranscriptTurns,
    ::testing::Values(
        LinesCase{"Empty", "", {}},
        LinesCase{"OnlyBlankHeadingAndNoteLines", "\n \t\n# Meeting\n  ## Part two\n_recorded on a phone_\n\u3000\n", {}},
        LinesCase{"LoneUnderscoreStays", "_", {"_"}},
        LinesCase{"LinesBeforeTheFirstStampFormTheFirstTurn",
                  "intro\nmore intro\n[00:00:01] **Ana**: hi\n[00:00:05] **Ben**: yes",
                  {"intro\nmore intro", "[00:00:01] **Ana**: hi", "[00:00:05] **Ben**: yes"}},
        LinesCase{"UnstampedAndIndentedLinesContinueTheTurn",
                  "[00:00:01] **Ana**: one\n  [00:00:02] indented\ncontinued\n[00:00:03] **Ben**: two",
                  {"[00:00:01] **Ana**: one\n  [00:00:02] indented\ncontinued", "[00:00:03] **Ben**: two"}},
        LinesCase{"TrailingWhiteSpaceAndCarriageReturnsGo",
                  "[00:00:01] **Ana**: hi \t\r\n[00:00:02] **Ben**: ok\u3000\r\n",
                  {"[00:00:01] **Ana**: hi", "[00:00:02] **Ben**: ok"}},
        LinesCase{"TenBytesAreNoStamp", "[00:00:01] **Ana**: hi\n[00:00:02]", {"[00:00:01] **Ana**: hi\n[00:00:02]"}},
        LinesCase{"StampValuesAreNotChecked", "[00:00:01] a\n[99:99:99] b", {"[00:00:01] a", "[99:99:99] b"}},
        LinesCase{"NotesBetweenTurnsAreDropped", "[00:00:01] a\n_pause_\n# Break\n[00:00:09] b",
                  {"[00:00:01] a", "[00:00:09] b"}}),
    [](const auto& info) { return info.param.name; });

// Undoes the packing for windows of uncut turns. The separator depends on `out` being non-empty,
// so an empty first part would leave no line feed behind.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back('\n');
    out.append(part);
  }
  return out;
}

// With the default word, n words make 5n - 1 characters, which is what the sizes in the tests
// below rest on.
std::string words(std::size_t count, std::string_view word = "word") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(word);
  }
  return out;
}

TEST(TranscriptWindows, NoTurnGivesNoWindow) {
  EXPECT_TRUE(split_transcript_windows("", 100).empty());
  EXPECT_TRUE(split_transcript_windows("\n# Heading\n_note_\n  \n", 100).empty());
}

TEST(TranscriptWindows, ALargeBudgetGivesOneWindowOfEveryTurnInOrder) {
  // The blank line and the heading vanish from the window, while the unstamped "continued" stays
  // with Ana's first turn.
  const std::string transcript = "[00:00:01] **Ana**: one\ncontinued\n\n[00:00:05] **Ben**: two\n# aside\n[00:00:09] **Ana**: three";
  const auto windows = split_transcript_windows(transcript, 100000);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0], "[00:00:01] **Ana**: one\ncontinued\n[00:00:05] **Ben**: two\n[00:00:09] **Ana**: three");
}

TEST(TranscriptWindows, PackWholeTurnsUntilTheNextWouldPassTheBudget) {
  const std::vector<std::string> turns = {"[00:00:01] **Ana**: " + words(20), "[00:00:09] **Ben**: " + words(25),
                                          "[00:00:20] **Ana**: " + words(15)};
  const std::string transcript = joined(turns);
  // The first turn has 119 characters, 40.46, so it is estimated at 41 and costs 42. The second
  // has 144 and costs 50; the third has 94 and costs 33. A budget of 92 holds the first two
  // exactly. At 91 the second moves to the next window, where 50 + 33 = 83 lets the third join it.
  const std::uint64_t w0 = estimate_tokens(turns[0]) + 1;
  const std::uint64_t w1 = estimate_tokens(turns[1]) + 1;
  // Each turn plus its joining line feed; a window may reach the budget.
  EXPECT_EQ(split_transcript_windows(transcript, w0 + w1),
            (std::vector<std::string>{turns[0] + "\n" + turns[1], turns[2]}));
  EXPECT_EQ(split_transcript_windows(transcript, w0 + w1 - 1),
            (std::vector<std::string>{turns[0], turns[1] + "\n" + turns[2]}));
  // Windows never repeat or lose a turn.
  for (std::uint64_t budget : {w0 + 1, w0 + w1, 2 * w1, 10 * w1}) {
    // At the smallest budget, 43, the second turn is estimated at 49 and does go through cutting.
    // Its words after the prefix come to 43, below the minimum line room of 50, so it yields one
    // piece equal to the whole turn and no prefix is repeated.
    EXPECT_EQ(joined(split_transcript_windows(transcript, budget)), transcript) << budget;
  }
}

// The cut pieces of a turn, from a transcript of that one turn with a
// budget that puts every piece in a window of its own.
std::vector<std::string> pieces_of(const std::string& turn, std::uint64_t budget) {
  // Holds only while any two neighbouring pieces cost more than the budget together; otherwise a
  // window would hold two pieces joined by a line feed.
  return split_transcript_windows(turn, budget);
}

std::string without_prefix(const std::string& piece, std::string_view prefix) {
  // A wrong prefix is reported but does not stop the test. substr would still throw for a piece
  // shorter than the prefix.
  EXPECT_TRUE(piece.starts_with(prefix)) << piece;
  return piece.substr(prefix.size());
}

TEST(TranscriptWindows, ATurnAtTheBudgetIsCutAndEveryPieceRepeatsStampAndBoldName) {
  const std::string prefix = "[00:01:02] **Ana Lee**: ";
  const std::string turn = prefix + words(300);
  // The turn has 24 + 1499 = 1523 characters, estimated at 518. A budget of 519 leaves it whole
  // and 518 does not.
  const std::uint64_t budget = estimate_tokens(turn);  // equal: cut (the test is strictly less)
  const auto whole = split_transcript_windows(turn, budget + 1);
  ASSERT_EQ(whole, std::vector<std::string>{turn});

  const auto pieces = pieces_of(turn, 60);
  ASSERT_GT(pieces.size(), 5u);
  // The prefix is estimated at 9 and one more token goes to the line feed, which leaves 60 - 10 =
  // 50 for the words.
  const std::uint64_t line_room = 60 - (estimate_tokens(prefix) + 1);
  std::vector<std::string> rejoined;
  for (const std::string& piece : pieces) {
    const std::string line = without_prefix(piece, prefix);
    EXPECT_LE(estimate_tokens(line), line_room) << line;
    rejoined.push_back(line);
  }
  std::string all_words;
  // Joining the lines with single spaces must give back the original words, so cutting neither
  // drops nor doubles a word at a boundary.
  for (const std::string& line : rejoined) all_words += (all_words.empty() ? "" : " ") + line;
  EXPECT_EQ(all_words, words(300));
  // Greedy: each line but the last could not take the next word.
  for (std::size_t i = 0; i + 1 < rejoined.size(); ++i) {
    // A line of 28 words is estimated at 48, and 48 + 1 + 2 = 51 passes 50. After 27 words it is
    // 46 + 1 + 2 = 49, so the next word still had to be taken. The last line is left out because
    // it simply ran out of words.
    EXPECT_GT(estimate_tokens(rejoined[i]) + 1 + estimate_tokens("word"), line_room);
  }
  // At the budget the turn is cut too, and its pieces fill two windows.
  const auto at_budget = split_transcript_windows(turn, budget);
  ASSERT_EQ(at_budget.size(), 2u);
  EXPECT_TRUE(at_budget[0].starts_with(prefix) && at_budget[1].starts_with(prefix));
}

struct PrefixCase {
  std::string name;
  std::string turn_head;
  std::string prefix;
};

class CutTurnPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(CutTurnPrefix, IsRepeatedOnEveryPiece) {
  const std::string turn = GetParam().turn_head + words(200, "ab");
  const auto pieces = pieces_of(turn, 55);
  ASSERT_GT(pieces.size(), 2u);
  for (const std::string& piece : pieces) {
    // A prefix or line that ended inside a multi-byte character would fail here; the é and 会 rows
    // exist for that.
    EXPECT_TRUE(base::is_valid_utf8(piece)) << piece;
    const std::string rest = without_prefix(piece, GetParam().prefix);
    EXPECT_FALSE(rest.empty());
    EXPECT_FALSE(rest.starts_with(' ')) << piece;
    EXPECT_EQ(rest.find('\n'), std::string::npos);
  }
}

// The bold name belongs to the prefix only when it has no star inside. Otherwise the prefix is the
// stamp and the one character after it, so "Ana says" is ordinary text that appears in the first
// piece alone. Without a stamp nothing is repeated.
INSTANTIATE_TEST_SUITE_P(
    Turns, CutTurnPrefix,
    ::testing::Values(PrefixCase{"BoldName", "[00:00:07] **Ana**: ", "[00:00:07] **Ana**: "},
                      PrefixCase{"NoBoldName", "[00:00:07] Ana says ", "[00:00:07] "},
                      PrefixCase{"NameHoldingStars", "[00:00:07] **A**na**: ", "[00:00:07] "},
                      // The character after the stamp is taken whole.
                      PrefixCase{"NonAsciiAfterTheStamp", "[00:00:07]é ", "[00:00:07]é"},
                      PrefixCase{"DenseAfterTheStamp", "[00:00:07]会 ", "[00:00:07]会"},
                      PrefixCase{"Unstamped", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(TranscriptWindows, ACutTurnJoinsItsLinesWithSingleSpaces) {
  // The two joints between the word runs are a line feed and a mix of tab, space and U+00A0.
  // Neither may leave a line feed, a tab or a double space in a piece.
  const std::string turn = "[00:00:01] **Ana**: " + words(60) + "\n" + words(60) + "\t \u00A0" + words(60);
  for (const std::string& piece : pieces_of(turn, 40)) {
    const std::string line = without_prefix(piece, "[00:00:01] **Ana**: ");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("  "), std::string::npos);
    EXPECT_EQ(line.find('\t'), std::string::npos);
  }
}

TEST(TranscriptWindows, AWordLongerThanALineIsCutIntoWholeCharacters) {
  const std::string prefix = "[00:00:01] **Ana**: ";
  // The word is worth about 136 + 90 = 226 tokens against a line room of 80 - 8 = 72, so it has to
  // be split inside both its ordinary and its dense part.
  const std::string word = repeat("é", 400) + repeat("語", 90);
  const std::uint64_t budget = 80;
  const std::uint64_t line_room = budget - (estimate_tokens(prefix) + 1);
  const auto pieces = pieces_of(prefix + "short " + word + " tail", budget);
  std::string rebuilt;
  for (const std::string& piece : pieces) {
    const std::string line = without_prefix(piece, prefix);
    EXPECT_TRUE(base::is_valid_utf8(line));
    EXPECT_LE(estimate_tokens(line), line_room) << line;
    rebuilt += line;
  }
  // Pieces are appended without a separator, so spaces between words survive only inside a line.
  // Removing them all makes the comparison independent of where the lines break.
  std::erase(rebuilt, ' ');
  EXPECT_EQ(rebuilt, "short" + word + "tail");
}

TEST(TranscriptWindows, ATinyBudgetStillGivesEveryPieceAWindowAndNoneEmpty) {
  const std::string prefix = "[00:00:01] **Ana**: ";
  const std::string transcript = prefix + words(100) + "\n[00:00:09] **Ben**: ok";
  // The prefix and its line feed cost 8, more than the whole budget of 5, so an unsigned
  // subtraction without a lower limit would wrap around.
  const auto windows = split_transcript_windows(transcript, 5);
  ASSERT_GT(windows.size(), 2u);
  for (const std::string& window : windows) {
    EXPECT_FALSE(window.empty());
    EXPECT_EQ(window.find('\n'), std::string::npos) << "one piece per window";
    // The line room is raised to 50, so pieces cost more than the budget.
    EXPECT_GT(estimate_tokens(window), 5u);
    if (window.starts_with(prefix)) {
      EXPECT_LE(estimate_tokens(window.substr(prefix.size())), 50u);
    }
  }
  // Even this short turn, estimated at 8, reaches the budget and is cut; its only piece reads the
  // same as the turn.
  EXPECT_EQ(windows.back(), "[00:00:09] **Ben**: ok");
}

TEST(TranscriptWindows, AStampedTurnWithNothingAfterItsPrefixGivesNoPiece) {
  // Eleven characters are estimated at 4, which reaches the budget of 3, so the turn is cut. Its
  // prefix takes the x along with the stamp and no words remain.
  EXPECT_TRUE(split_transcript_windows("[00:00:01]x", 3).empty());
  EXPECT_EQ(split_transcript_windows("[00:00:01]x\n[00:00:02] **Ana**: hi", 3),
            std::vector<std::string>{"[00:00:02] **Ana**: hi"});
}

struct BudgetCase {
  std::uint32_t context;
  std::uint64_t usable;
  std::uint64_t reserve;
};

class ContextBudgetTable : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ContextBudgetTable, KeepsNineTenthsLessTheReplyReserve) {
  const BudgetCase& c = GetParam();
  const ContextBudget budget = context_budget(c.context, 0);
  EXPECT_EQ(budget.usable, c.usable);
  EXPECT_EQ(budget.reserve, c.reserve);
  // The values are unsigned, so the comparison has to come before the subtraction. A context of
  // 2048 leaves 1843 - 1536 = 307, and the overhead of 500 below then gives 0 instead of a huge
  // number.
  EXPECT_EQ(budget.room, c.usable > c.reserve ? c.usable - c.reserve : 0);
  const ContextBudget with_overhead = context_budget(c.context, 500);
  EXPECT_EQ(with_overhead.room, budget.room > 500 ? budget.room - 500 : 0);
}

// The reserve is a quarter of the context, rounded down and held between 1536 and 8192. The rows
// 6147 and 6148 sit on either side of the lower limit: 1536.75 becomes 1536, while 6148 gives
// 1537. The upper limit is reached at 32768.
INSTANTIATE_TEST_SUITE_P(Contexts, ContextBudgetTable,
                         ::testing::Values(BudgetCase{0, 0, 1536}, BudgetCase{2048, 1843, 1536},
                                           BudgetCase{4096, 3686, 1536}, BudgetCase{6147, 5532, 1536},
                                           BudgetCase{6148, 5533, 1537}, BudgetCase{8192, 7372, 2048},
                                           BudgetCase{32768, 29491, 8192}, BudgetCase{128000, 115200, 8192},
                                           BudgetCase{131072, 117964, 8192},
                                           BudgetCase{4660340, 4194306, 8192},
                                           // Single precision parts from ⌊9C/10⌋ from here on.
                                           BudgetCase{4660341, 4194307, 8192}));

TEST(ContextBudget, AnOverheadPastTheUsableShareLeavesNoRoom) {
  EXPECT_EQ(context_budget(2048, 1800).room, 0u);
  // 3686 - 1536 = 2150 is all the room there is, so this overhead uses it up exactly; the one
  // below leaves 1000.
  EXPECT_EQ(context_budget(4096, 2150).room, 0u);
  EXPECT_EQ(context_budget(4096, 1150).room, 1000u);
}

}  // namespace
}  // namespace tavik::summarize
