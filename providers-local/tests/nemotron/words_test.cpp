// From recogniser tokens to words and transcript segments: word-start
// pieces, continuation pieces, "<unk>", filler words and the grouping of
// words into segments at pauses.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nemotron/nemotron_words.h"
#include "nemotron/word_marker.h"

namespace tavik::providers_local::nemotron {
namespace {

using test_text::M;

// The finished words of the tokens, the pending one last when it counts.
std::vector<TimedWord> words_of(const std::vector<NemotronToken>& tokens) {
  std::vector<TimedWord> words;
  std::optional<TimedWord> pending;
  for (const auto& token : tokens) {
    if (auto word = push_nemotron_token(pending, token)) words.push_back(*word);
  }
  if (pending && !pending->text.empty() && !is_filler_word(pending->text)) words.push_back(*pending);
  return words;
}

struct WordsCase {
  std::string what;
  std::vector<NemotronToken> tokens;
  std::vector<TimedWord> words;
};

TEST(NemotronWords, PiecesJoinIntoTimedWords) {
  const WordsCase cases[] = {
      {"pieces over frames 0, 1 and 3",
       {{M + "he", 0}, {"llo", 80}, {M + "world", 240}},
       {{"hello", 0, 160}, {"world", 240, 320}}},
      {"a continuation first starts a word", {{"lo", 0}, {M + "ok", 80}}, {{"lo", 0, 80}, {"ok", 80, 160}}},
      {"a filler is dropped", {{M + "um", 0}, {M + "yes", 80}}, {{"yes", 80, 160}}},
      {"a bare marker is an empty word", {{M, 0}, {M + "ok", 80}}, {{"ok", 80, 160}}},
      {"<unk> leaves the word as it was",
       {{M + "qu", 0}, {"<unk>", 80}, {"ick", 160}, {"<unk>", 240}},
       {{"quick", 0, 240}}},
      {"a filler inside a word is no filler", {{M + "um", 0}, {"brella", 80}}, {{"umbrella", 0, 160}}},
  };
  for (const WordsCase& c : cases) EXPECT_EQ(words_of(c.tokens), c.words) << c.what;
}

// A word left unfinished before a pause of 2000 ms or more (a filler, a bare
// word start, or a real word) is not extended by the next speech's first
// piece: that piece starts a word of its own, at its own time. Within the
// limit the piece still extends it.
TEST(NemotronWords, APieceAfterAPauseStartsAWordOfItsOwn) {
  const WordsCase cases[] = {
      {"a filler, then a piece 19 s later",
       {{M + "last", 0}, {M + "um", 80}, {"ick", 19000}, {M + "the", 19080}},
       {{"last", 0, 80}, {"ick", 19000, 19080}, {"the", 19080, 19160}}},
      {"a bare marker, then a piece 19 s later",
       {{M + "last", 0}, {M, 80}, {"wn", 19000}},
       {{"last", 0, 80}, {"wn", 19000, 19080}}},
      {"a filler, then a piece exactly 2000 ms after its end",
       {{M + "um", 0}, {"brella", 2080}},
       {{"brella", 2080, 2160}}},
      {"a word, then a piece 5 s later", {{M + "hel", 0}, {"lo", 5080}}, {{"hel", 0, 80}, {"lo", 5080, 5160}}},
      {"a filler a piece extends within the limit", {{M + "um", 0}, {"brella", 2079}}, {{"umbrella", 0, 2159}}},
      {"a bare marker a piece extends within the limit", {{M, 0}, {"ok", 2079}}, {{"ok", 0, 2159}}},
  };
  for (const WordsCase& c : cases) EXPECT_EQ(words_of(c.tokens), c.words) << c.what;
}

TEST(NemotronWords, FillersAreFoundWithoutTheirPunctuation) {
  for (const char* filler : {"um", "Um,", "(hmm)", "UHM", "erm.", "mm", "uhh", "umm"}) {
    EXPECT_TRUE(is_filler_word(filler)) << filler;
  }
  for (const char* word : {"umm-hmm", "ummm", "", "...", "hum", "ähm", "mm2"})
    EXPECT_FALSE(is_filler_word(word)) << word;
}

std::vector<NemotronToken> two_words(std::int64_t first_start, std::int64_t gap_after_ms) {
  // Each word is one token of 80 ms.
  return {{M + "a", first_start}, {M + "b", first_start + 80 + gap_after_ms}};
}

TEST(NemotronWords, SegmentsSplitAtLongPauses) {
  EXPECT_EQ(assemble_nemotron_segments(two_words(0, 2000)).size(), 2u);
  EXPECT_EQ(assemble_nemotron_segments(two_words(0, 1999)).size(), 1u);

  // A segment spanning 12 s splits at a 250 ms pause; one short of it does not.
  const auto long_run = [](std::int64_t last_end_ms, std::int64_t gap_ms) {
    std::vector<NemotronToken> tokens;
    for (std::int64_t t = 0; t + 80 <= last_end_ms; t += 80) tokens.push_back({M + "w", t});
    tokens.push_back({M + "next", tokens.back().time_ms + 80 + gap_ms});
    return assemble_nemotron_segments(tokens).size();
  };
  EXPECT_EQ(long_run(12000, 250), 2u);
  EXPECT_EQ(long_run(12000, 249), 1u);
  EXPECT_EQ(long_run(11920, 250), 1u);

  const auto segments = assemble_nemotron_segments(two_words(1000, 3000));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].text, "b");
  EXPECT_EQ(segments[1].start_ms, 4080u);
  EXPECT_EQ(segments[1].end_ms, 4160u);
  EXPECT_TRUE(assemble_nemotron_segments({{M + "uh", 0}}).empty());
}

// The finished transcript: a turn that begins with a continuation piece
// seconds after one ending in a filler is a segment of its own, starting
// where it was said.
TEST(NemotronWords, AFillerEndingATurnDoesNotPullTheNextTurnBack) {
  std::vector<std::string> segments;
  for (const auto& segment : assemble_nemotron_segments(
           {{M + "so", 0}, {M + "yes", 80}, {M + "um", 160}, {"ick", 19000}, {M + "the", 19080}, {M + "end", 19160}})) {
    segments.push_back(fmt::format("{}-{} {}", segment.start_ms, segment.end_ms, segment.text));
  }
  EXPECT_EQ(segments, (std::vector<std::string>{"0-160 so yes", "19000-19240 ick the end"}));
}

}  // namespace
}  // namespace tavik::providers_local::nemotron
