// Hostile input: every failure is its own named error, never a crash, a
// hang or unbounded memory.

#include <gtest/gtest.h>

#include <string>

#include "test_records.h"

namespace tavik::json::testing {
namespace {

// Feeds damaged, oversized and deeply nested texts to the record readers and checks that each call
// returns, with an error where one is due. The truncation and replacement tests both start from
// the text built here, which puts an escape, a two-byte character, nested lists, a float and a
// negative number into one record, so that cuts and replaced bytes land in many different reader
// states. The other tests build their own texts around one long string, one deep value or one bad
// key.
std::string full_chunk_text() {
  Chunk chunk;
  chunk.index = 9;
  chunk.started_at_unix_seconds = 1;
  chunk.mic_wav_relative = "a\xC3\xA9";
  chunk.separation = 0.25f;
  chunk.count = Count{Source::Expected, 1, 2};
  chunk.words = {Word{"w\"", 1, 2}};
  chunk.windows = {{1, 2}};
  chunk.extra["k"] = Value(Array{Value(Object{{"x", Value(-1)}})});
  return *write(chunk, Style::Pretty);
}

TEST(HostileInput, EveryTruncationOfARecordFailsWithAPosition) {
  const std::string text = full_chunk_text();
  // The full text has to read first; otherwise a failing prefix would prove nothing about the cut.
  ASSERT_TRUE(read<Chunk>(text));
  // The full length is left out. The text must also end with its closing brace: with a newline
  // after it, the prefix one byte shorter would be a complete record and would read.
  for (std::size_t length = 0; length < text.size(); ++length) {
    const auto result = read<Chunk>(text.substr(0, length));
    ASSERT_FALSE(result) << "prefix of " << length << " bytes read";
    EXPECT_TRUE(result.error().has_position());
    // A text cut after a minus sign holds a malformed number.
    if (length > 0 && text[length - 1] == '-') {
      EXPECT_EQ(result.error().message(), "invalid number");
    } else {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix. The rest of the message names what was cut, such as a string, a list or an object.
      EXPECT_EQ(result.error().message().rfind("EOF while parsing", 0), 0u)
          << length << ": " << result.error().to_string();
    }
  }
}

TEST(HostileInput, EveryByteFlipEitherReadsOrFails) {
  const std::string text = full_chunk_text();
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (const char replacement : {'\0', '"', '\\', '{', ']', ',', '\xFF', '9'}) {
      // Each round damages a fresh copy, so exactly one position differs from the good text.
      std::string damaged = text;
      damaged[i] = replacement;
      const auto result = read<Chunk>(damaged);
      // Success is allowed, because a 9 put in place of a letter inside a string still gives a
      // valid record.
      if (!result) {
        EXPECT_FALSE(result.error().message().empty());
      }
    }
  }
}

// Past 16 MiB, so no 24-bit count or small fixed limit hides; a reader
// that went back over the string it had read would hang here.
TEST(HostileInput, AStringPastSixteenMebibytesReadsInOnePass) {
  constexpr std::size_t SIZE = (16u << 20) + 5;
  std::string text = R"({"text":")";
  text.append(SIZE, 'a');
  text.append(R"(\n","start_ms":1,"end_ms":2})");
  const auto word = read<Word>(text);
  ASSERT_TRUE(word) << word.error().to_string();
  // The raw string holds a backslash and an n, which decode to one character, hence SIZE + 1. The
  // escape comes after the long plain run, so the run must survive the switch to decoding.
  EXPECT_EQ(word->text.size(), SIZE + 1);
  EXPECT_EQ(word->text.back(), '\n');
}

TEST(HostileInput, AnUnterminatedHugeStringFailsAtTheEnd) {
  std::string text = R"({"text":")";
  text.append(10u << 20, 'a');
  const auto word = read<Word>(text);
  ASSERT_FALSE(word);
  // The text is one line and columns count bytes, so the column equals the size: 9 bytes of
  // opening plus 10,485,760 letters.
  EXPECT_EQ(word.error().to_string(), "EOF while parsing a string at line 1 column " + std::to_string(text.size()));
}

TEST(HostileInput, DeepNestingUnderEveryKindOfMemberStopsAtTheLimit) {
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  const std::string deep_objects = [] {
    std::string out;
    for (int i = 0; i < 10'000; ++i) out += R"({"a":)";
    return out + "1" + std::string(10'000, '}');
  }();
  for (const std::string& value : {deep, deep_objects}) {
    // Skipped, kept in the catch-all map, and read as a list.
    const std::string texts[] = {
        R"({"text":"a","start_ms":1,"end_ms":2,"skip":)" + value + "}",
        R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","kept":)" + value + "}",
        R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","words":)" + value + "}",
        value,
    };
    for (const std::string& text : texts) {
      const auto chunk = read<Chunk>(text);
      const auto word = read<Word>(text);
      ASSERT_FALSE(chunk);
      ASSERT_FALSE(word);
      // Which error comes first depends on the text and the type. A bare array is refused as a
      // Chunk before depth matters, while a kept member runs into the limit.
      const bool limit_or_type = chunk.error().message() == "recursion limit exceeded" ||
                                 chunk.error().message().rfind("invalid", 0) == 0 ||
                                 chunk.error().message().rfind("missing", 0) == 0;
      EXPECT_TRUE(limit_or_type) << chunk.error().to_string();
    }
    // With no expected type to fail on, the limit is the one error left.
    EXPECT_EQ(parse(value).error().message(), "recursion limit exceeded");
  }
}

TEST(HostileInput, LoneSurrogatesAndBadUtf8InKeysFail) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"\ud800":1})", "unexpected end of hex escape"},
      {R"({"\udfff":1})", "lone leading surrogate in hex escape"},
      {"{\"\xC3\":1}", "invalid unicode code point"},
      {"{\"a\xE2\x82\":1}", "invalid unicode code point"},
      {R"({"a":"\ud83d\u0020"})", "lone leading surrogate in hex escape"},
  };
  for (const auto& [text, error] : cases) {
    const auto chunk = read<Chunk>(text);
    ASSERT_FALSE(chunk) << text;
    EXPECT_EQ(chunk.error().message(), error) << text;
  }
}

}  // namespace
}  // namespace tavik::json::testing
