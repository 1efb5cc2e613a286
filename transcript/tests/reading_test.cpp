// Sentence ends, sentence counts and joining for reading, across scripts.

#include "tavik/transcript/reading.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

// Checks the text rules that decide where a sentence ends, how many a text holds and how two
// pieces are joined. An end is judged by the last word and its mark, so abbreviations and initials
// do not count, while closing quotes and brackets are looked through.
struct EndCase {
  const char* text;
  bool ends;
};

class TextEndsSentence : public ::testing::TestWithParam<EndCase> {};

TEST_P(TextEndsSentence, AsTheRulesSay) {
  EXPECT_EQ(text_ends_sentence(GetParam().text), GetParam().ends) << GetParam().text;
}

// "I." ends a sentence although it looks like an initial. "(the approx.)" does not, because the
// abbreviation is still recognised behind the bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextEndsSentence,
    ::testing::Values(EndCase{"We agreed.", true}, EndCase{"Talk to Dr.", false}, EndCase{"see e.g.", false},
                      EndCase{"Call J.", false}, EndCase{"That was I.", true}, EndCase{"We met at 5.", true},
                      EndCase{"He said \u201Cstop!\u201D", true}, EndCase{"", false}, EndCase{" \t\n", false},
                      EndCase{"Really?", true}, EndCase{"(the approx.)", false}, EndCase{"No comma,", false},
                      // Non-Latin sentence marks and initials.
                      EndCase{"我们同意了。", true}, EndCase{"本当に？」", true}, EndCase{"هل انتهينا؟", true},
                      EndCase{"بات ختم ہوئی۔", true}, EndCase{"हम सहमत हैं।", true}, EndCase{"Мы договорились.", true},
                      EndCase{"Звоните Ж.", false}, EndCase{"Привет мир", false}, EndCase{"회의를 마칩니다.", true},
                      EndCase{"Ça va 👍.", true}, EndCase{"👍", false}));

// The unfinished "Three" is not counted. "「はい。」そうです。" has no spaces and would be one word, so its
// two wide marks are counted one by one.
TEST(CountSentences, CountsEveryEndingWordAndEveryWideMark) {
  EXPECT_EQ(count_sentences("One. Two! Three"), 2u);
  EXPECT_EQ(count_sentences("第一。第二。"), 2u);
  EXPECT_EQ(count_sentences("Mr. Smith left."), 1u);
  EXPECT_EQ(count_sentences("「はい。」そうです。"), 2u);
  EXPECT_EQ(count_sentences("Да. Нет. Может быть"), 2u);
  EXPECT_EQ(count_sentences(""), 0u);
}

// One side in a script without spaces is enough to leave the space out, and an empty side adds
// none.
TEST(JoinText, PutsASpaceOnlyBetweenScriptsWrittenWithSpaces) {
  EXPECT_EQ(join_text("hello", "world"), "hello world");
  EXPECT_EQ(join_text("你好", "世界"), "你好世界");
  EXPECT_EQ(join_text("hello", "世界"), "hello世界");
  EXPECT_EQ(join_text("", "world"), "world");
  EXPECT_EQ(join_text("world", ""), "world");
  EXPECT_EQ(join_text("สวัสดี", "ครับ"), "สวัสดีครับ");
  EXPECT_EQ(join_text("안녕하세요.", "반갑습니다"), "안녕하세요. 반갑습니다");
  EXPECT_EQ(join_text("Привет,", "мир"), "Привет, мир");
}

}  // namespace
}  // namespace tavik::transcript
