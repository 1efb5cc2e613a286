#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../../crypto/tests/hex.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/sealfile/recovery_words.h"

namespace tavik::sealfile {
namespace {

TEST(RecoveryWordListTest, IsTheStandardList) {
  const auto words = recovery_word_list();
  ASSERT_EQ(words.size(), 2048u);
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words.back(), "zoo");
  std::string text;
  for (auto w : words) {
    text.append(w);
    text.push_back('\n');
  }
  EXPECT_EQ(text.size(), 13116u);
  EXPECT_EQ(crypto::test::hex(crypto::sha256(crypto::as_bytes(text))),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  // Distinct four-letter beginnings: a typed prefix of four letters names
  // at most one word.
  std::set<std::string_view> prefixes;
  for (auto w : words) prefixes.insert(w.substr(0, 4));
  EXPECT_EQ(prefixes.size(), 2048u);
}

TEST(RecoveryWordListTest, IsBuiltOnceForConcurrentFirstCallers) {
  std::vector<const std::string_view*> seen(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = recovery_word_list().data(); });
  for (auto& t : threads) t.join();
  for (auto p : seen) EXPECT_EQ(p, recovery_word_list().data());
}

struct Typed {
  const char* typed;
  const char* resolved;  // nullptr: nothing
};

class ResolveRecoveryWord : public ::testing::TestWithParam<Typed> {};

TEST_P(ResolveRecoveryWord, FollowsTheResolutionRule) {
  const auto result = resolve_recovery_word(GetParam().typed);
  if (GetParam().resolved == nullptr) {
    EXPECT_FALSE(result.has_value()) << *result;
  } else {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, GetParam().resolved);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveRecoveryWord,
                         ::testing::Values(Typed{"abandon", "abandon"}, Typed{"zoo", "zoo"}, Typed{"act", "act"},
                                           Typed{"acti", "action"}, Typed{"aban", "abandon"},
                                           Typed{"aband", "abandon"}, Typed{"abando", "abandon"},
                                           Typed{"aba", nullptr}, Typed{"abandons", nullptr},
                                           Typed{"Abandon", nullptr}, Typed{"", nullptr},
                                           Typed{"ab\xc3\xa4ndon", nullptr}, Typed{"\xc3\xa4\xc3\xa4\xc3\xa4", nullptr}));

TEST(NormalizeRecoveryWordsTest, AcceptsAnyCaseSeparatorsAndShortenedWords) {
  EXPECT_EQ(normalize_recovery_words("ABAN, ability; able-about 5. above"),
            std::optional<std::string>("abandon ability able about above"));
  EXPECT_EQ(normalize_recovery_words("  Zoo\nzoo\r\nACT acti\tabandon  "),
            std::optional<std::string>("zoo zoo act action abandon"));
  EXPECT_FALSE(normalize_recovery_words("aban ability able about").has_value());
  EXPECT_FALSE(normalize_recovery_words("aban ability able about above zoo").has_value());
  EXPECT_FALSE(normalize_recovery_words("aba ability able about above").has_value());
  EXPECT_FALSE(normalize_recovery_words("").has_value());
  // An accented letter is alphabetic: it stays inside its word, which then
  // resolves to nothing.
  EXPECT_FALSE(normalize_recovery_words("ab\xc3\xa4ndon ability able about above").has_value());
}

TEST(GenerateRecoveryWordsTest, TakesElevenBitsPerWordFromTheRandomBytes) {
  crypto::ScopedRandomSource fixed([](std::span<std::uint8_t> out) {
    const std::uint8_t bytes[10] = {0xF8, 0x00, 0x07, 0xFF, 0x01, 0x02, 0x00, 0x13, 0x04, 0x00};
    std::copy_n(bytes, out.size(), out.begin());
  });
  const auto words = generate_recovery_words();
  const auto list = recovery_word_list();
  EXPECT_EQ(words[0], list[0]);     // high bits of 0xF8 beyond the low three are dropped
  EXPECT_EQ(words[1], list[2047]);  // 0b111 << 8 | 0xFF
  EXPECT_EQ(words[2], list[258]);   // 1 << 8 | 2
  EXPECT_EQ(words[3], list[19]);
  EXPECT_EQ(words[4], list[1024]);
}

}  // namespace
}  // namespace tavik::sealfile
