/*
 * Tests the word list, the lookup of one typed word, the clean-up of a whole typed phrase and the
 * drawing of random words. The steps build on each other: a phrase is split and lowercased, each
 * piece is resolved against the list, and the result counts only if exactly five words come out.
 * Generation uses the same list, taking 11 bits as an index into its 2048 entries.
 */
#include "tavik/sealfile/recovery_words.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../../crypto/tests/hex.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"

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
  // The text holds 11068 letters plus 2048 line feeds. The last word has its line feed too, and
  // the digest below depends on that.
  EXPECT_EQ(text.size(), 13116u);
  EXPECT_EQ(crypto::test::hex(crypto::sha256(crypto::as_bytes(text))),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  // Distinct four-letter beginnings: a typed prefix of four letters names
  // at most one word.
  std::set<std::string_view> prefixes;
  // For a three-letter word substr returns the whole word, so it takes part as its own prefix.
  for (auto w : words) prefixes.insert(w.substr(0, 4));
  EXPECT_EQ(prefixes.size(), 2048u);
}

TEST(RecoveryWordListTest, IsBuiltOnceForConcurrentFirstCallers) {
  std::vector<const std::string_view*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element, so the vector needs no lock; i is captured by value
  // because the loop goes on changing it.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = recovery_word_list().data(); });
  for (auto& t : threads) t.join();
  // Equal data pointers show that the callers share one list and that no thread built a second.
  for (auto p : seen) EXPECT_EQ(p, recovery_word_list().data());
}

struct Typed {
  const char* typed;
  const char* resolved;  // nullptr: nothing
};

class ResolveRecoveryWord : public ::testing::TestWithParam<Typed> {};

// A full list word resolves to itself, even when a longer word begins with it, as "act" does
// before "action". Otherwise at least four letters must begin a list word: "aban" gives "abandon",
// "aba" nothing. Capitals are not accepted here; lowercasing happens when a phrase is normalized.
TEST_P(ResolveRecoveryWord, FollowsTheResolutionRule) {
  const auto result = resolve_recovery_word(GetParam().typed);
  if (GetParam().resolved == nullptr) {
    // The streamed value is evaluated only when the expectation fails, which is when a result
    // exists, so the dereference is valid.
    EXPECT_FALSE(result.has_value()) << *result;
  } else {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, GetParam().resolved);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveRecoveryWord,
                         ::testing::Values(Typed{"abandon", "abandon"}, Typed{"zoo", "zoo"}, Typed{"act", "act"},
                                           Typed{"acti", "action"}, Typed{"aban", "abandon"}, Typed{"aband", "abandon"},
                                           Typed{"abando", "abandon"}, Typed{"aba", nullptr},
                                           Typed{"abandons", nullptr}, Typed{"Abandon", nullptr}, Typed{"", nullptr},
                                           Typed{"ab\xc3\xa4ndon", nullptr},
                                           Typed{"\xc3\xa4\xc3\xa4\xc3\xa4", nullptr}));

struct TypedPhrase {
  const char* name;
  const char* typed;
  const char* canonical;  // nullptr: no phrase
};

class NormalizeRecoveryWords : public ::testing::TestWithParam<TypedPhrase> {};

TEST_P(NormalizeRecoveryWords, TurnsWhatWasTypedIntoTheCanonicalPhrase) {
  const TypedPhrase& c = GetParam();
  const auto normalized = normalize_recovery_words(c.typed);
  if (c.canonical == nullptr) {
    EXPECT_FALSE(normalized.has_value()) << *normalized;
  } else {
    // Comparing optionals makes a missing phrase a plain mismatch, with no dereference of an empty
    // value.
    EXPECT_EQ(normalized, std::optional<std::string>(c.canonical));
  }
}

// Anything that is not a letter separates words, digits included, so "about7above" counts as two.
// Repeats and order are kept. One piece that does not resolve spoils the whole phrase; it is not
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeRecoveryWords,
    ::testing::Values(
        TypedPhrase{"canonical", "abandon ability able about above", "abandon ability able about above"},
        TypedPhrase{"upper_and_mixed_case", "ABANDON Ability aBLe ABOUT above", "abandon ability able about above"},
        TypedPhrase{"commas_hyphens_tabs_line_break", "abandon,ability-able\tabout\nabove",
                    "abandon ability able about above"},
        TypedPhrase{"separators_before_and_after", " ,\r\n abandon ability able about above. \t",
                    "abandon ability able about above"},
        TypedPhrase{"punctuation_and_digits_separate", "ABAN, ability; able-about 5. above",
                    "abandon ability able about above"},
        TypedPhrase{"two_words_joined_by_a_digit", "abandon ability able about7above",
                    "abandon ability able about above"},
        TypedPhrase{"shortened_to_four_letters_or_more", "aban abil able abou abov",
                    "abandon ability able about above"},
        TypedPhrase{"longer_beginning", "abando ability able about above", "abandon ability able about above"},
        TypedPhrase{"three_letter_words_and_repeats", "  Zoo\nzoo\r\nACT acti\tabandon  ",
                    "zoo zoo act action abandon"},
        TypedPhrase{"four_words", "abandon ability able about", nullptr},
        TypedPhrase{"six_words", "abandon ability able about above zoo", nullptr},
        TypedPhrase{"three_letters_of_a_longer_word", "aba ability able about above", nullptr},
        TypedPhrase{"list_word_with_a_letter_more", "abandonx ability able about above", nullptr},
        TypedPhrase{"three_letters_that_begin_several_words", "abs ability able about above", nullptr},
        // An accented letter is alphabetic: it stays inside its word, which
        // then resolves to nothing.
        TypedPhrase{"accented_letter",
                    "\xc3\xa1"
                    "bandon ability able about above",
                    nullptr},
        TypedPhrase{"nothing", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Each pair of bytes is read high byte first and cut to its low 11 bits, giving an index from 0 to
// 2047. Five words thus use ten bytes.
TEST(GenerateRecoveryWordsTest, TakesElevenBitsPerWordFromTheRandomBytes) {
  // The replacement copies as many bytes as are asked for, starting at the first, so one request
  // may not exceed the ten in the array.
  crypto::ScopedRandomSource fixed([](std::span<std::uint8_t> out) {
    const std::uint8_t bytes[10] = {0xF8, 0x00, 0x07, 0xFF, 0x01, 0x02, 0x00, 0x13, 0x04, 0x00};
    std::copy_n(bytes, out.size(), out.begin());
  });
  const auto words = generate_recovery_words();
  const auto list = recovery_word_list();
  EXPECT_EQ(words[0], list[0]);     // high bits of 0xF8 beyond the low three are dropped
  EXPECT_EQ(words[1], list[2047]);  // 0b111 << 8 | 0xFF
  EXPECT_EQ(words[2], list[258]);   // 1 << 8 | 2
  // Bytes 0x00 and 0x13 give 0 * 256 + 19.
  EXPECT_EQ(words[3], list[19]);
  // Bytes 0x04 and 0x00 give 4 * 256 = 1024, the top bit of the 11.
  EXPECT_EQ(words[4], list[1024]);
}

}  // namespace
}  // namespace tavik::sealfile
