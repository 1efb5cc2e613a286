/*
 * Pins how a transcript is cut into chunks: paragraphs end at blank lines, headings and very short
 * ones are dropped, a leading stamp becomes the start time, and paragraphs above 600 weight become
 * overlapping windows. The tests feed chunk_transcript texts written out or built by the two
 * helpers and compare the number, text or start time of the chunks.
 */
#include "tavik/embeddings/transcript_chunker.h"

#include <gtest/gtest.h>

namespace tavik::embeddings {
namespace {

// Both ends are included: words(1, 3) gives "w1 w2 w3".
std::string words(std::size_t from, std::size_t to, const char* separator = " ") {
  std::string out;
  for (std::size_t i = from; i <= to; ++i) out.append(i == from ? "" : separator).append("w" + std::to_string(i));
  return out;
}

std::string ideographs(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append("\xE4\xB8\x80");  // U+4E00
  return out;
}

TEST(TranscriptChunker, SkipsEmptyHeadingAndShortParagraphs) {
  struct Case {
    std::string text;
    std::size_t chunks;
  };
  // A leading # is enough to drop a paragraph, with or without a blank after it.
  const std::vector<Case> cases = {
      {"", 0},
      {" \n\t\n\n  ", 0},
      {"# Budget meeting with a long heading text\n\n## Another heading", 0},
      {"#budget is a tag but the paragraph is long enough to count", 0},
      {"[00:00:05] ab", 0},
      {"budget plan\r\n\r\nmore words here", 1},  // CRLF does not split
      {"first paragraph long enough\n\nsecond paragraph long enough", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(chunk_transcript(c.text).size(), c.chunks) << c.text;
}

TEST(TranscriptChunker, ReadsTheLeadingStampAsTheStartTime) {
  struct Case {
    std::string stamp;
    std::optional<std::uint32_t> start_ms;
  };
  // Minutes and seconds may pass 59: 75 * 60 + 99 is 4599 seconds. The hour of the last case is
  // 2^32, one more than 32 bits hold, and gives no time rather than a wrapped one.
  const std::vector<Case> cases = {
      {"[00:01:05]", 65000},        {"[0:75:99]", (75 * 60 + 99) * 1000},
      {"[+1:+2:+3]", 3723000},      {"[1:2]", std::nullopt},
      {"[1::2]", std::nullopt},     {"[1: 2:3]", std::nullopt},
      {"[-1:2:3]", std::nullopt},   {"[1:2:3", std::nullopt},
      {"[4294967296:0:0]", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string text = c.stamp + " **Ana** hello world";
    const auto chunks = chunk_transcript(text);
    ASSERT_EQ(chunks.size(), 1u) << c.stamp;
    EXPECT_EQ(chunks[0].text, text);
    EXPECT_EQ(chunks[0].start_ms, c.start_ms) << c.stamp;
  }
}

TEST(TranscriptChunker, CutsLongParagraphsIntoOverlappingWindows) {
  struct Case {
    std::string text;
    std::vector<std::string> chunks;
  };
  // Each word weighs 2, so 300 words fill a window of 600. The next window starts 250 words (500
  // weight) later and repeats 50: 1, 251, 501, 751. An ideograph weighs 1, so 700 give the first
  // 600 and then 501 to 700.
  const std::string exact = words(1, 150, " ") + "\n" + words(151, 300, "  ");
  const std::vector<Case> cases = {
      {exact, {exact}},  // 600 weight stays verbatim, line break and spacing kept
      {words(1, 301, "\n"), {words(1, 300), words(251, 301)}},
      {words(1, 1000), {words(1, 300), words(251, 550), words(501, 800), words(751, 1000)}},
      {ideographs(700), {ideographs(600), ideographs(200)}},
  };
  for (const Case& c : cases) {
    const auto chunks = chunk_transcript(c.text);
    ASSERT_EQ(chunks.size(), c.chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].text, c.chunks[i]) << i;
  }
}

TEST(TranscriptChunker, WeighsLatinRunsAndIdeographsApartWithinOneWord) {
  // "hello" + two ideographs: pieces 2 + 1 + 1; 150 such words weigh 600,
  // 151 are cut, and a window rejoins the pieces without blanks inside a word.
  std::string word = "hello" + ideographs(2);
  std::string text;
  for (int i = 0; i < 151; ++i) text.append(i == 0 ? "" : " ").append(word);
  const auto chunks = chunk_transcript(text);
  ASSERT_EQ(chunks.size(), 2u);
  std::string expected;
  for (int i = 0; i < 150; ++i) expected.append(i == 0 ? "" : " ").append(word);
  EXPECT_EQ(chunks[0].text, expected);
  // The last 100 weight of the first window: 25 words.
  std::string tail;
  // 25 repeated words and the one left over, the 151st.
  for (int i = 0; i < 26; ++i) tail.append(i == 0 ? "" : " ").append(word);
  EXPECT_EQ(chunks[1].text, tail);
}

}  // namespace
}  // namespace tavik::embeddings
