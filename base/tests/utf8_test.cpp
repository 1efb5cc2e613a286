/*
 * Pins down the UTF-8 helpers at their edges: which byte sequences are valid, how invalid bytes
 * are replaced, and which characters count as white space when text is tested for blankness or
 * trimmed. The blank, keep and trim tests share one notion of white space, which includes
 * multi-byte spaces but neither the zero-width space nor an invalid byte.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik/base/utf8.h"

namespace tavik::base {
namespace {

struct Utf8Case {
  // Becomes the suffix of the generated test's name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  std::string bytes;
  bool valid;
};

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, MatchesTheStandard) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// The invalid rows sit just past a rule. F4 8F BF BF is U+10FFFF, the last code point, while F4 90
// 80 80 would be U+110000. C0 AF and E0 80 AF both spell the slash, 2F, in more bytes than it
// needs, and ED A0 80 would be the surrogate U+D800.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Validity,
    ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"ascii", "hello", true},
                      Utf8Case{"two_byte", "B\xC3\xBCro", true}, Utf8Case{"three_byte_em_dash", "\xE2\x80\x94", true},
                      Utf8Case{"four_byte_emoji", "\xF0\x9F\x98\x80", true},
                      Utf8Case{"max_code_point", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"above_max", "\xF4\x90\x80\x80", false}, Utf8Case{"overlong_slash", "\xC0\xAF", false},
                      Utf8Case{"overlong_three", "\xE0\x80\xAF", false}, Utf8Case{"surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"lone_continuation", "\x80", false}, Utf8Case{"truncated", "\xE2\x80", false},
                      Utf8Case{"bad_continuation", "\xC3\x28", false}, Utf8Case{"latin1_byte", "caf\xE9", false}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8Lossy, ReplacesEachInvalidByte) {
  // FF becomes EF BF BD, the replacement character U+FFFD. The literals are split because a hex
  // escape takes in every hex digit after it, and b is one.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("B\xC3\xBCro"), "B\xC3\xBCro");
}

TEST(UnicodeBlank, OnlyWhiteSpaceCounts) {
  EXPECT_TRUE(is_unicode_blank(""));
  // No-break, em and ideographic spaces are white space too.
  EXPECT_TRUE(is_unicode_blank(" \t\r\n\xC2\xA0\xE2\x80\x83\xE3\x80\x80"));
  EXPECT_FALSE(is_unicode_blank(" a "));
  EXPECT_FALSE(is_unicode_blank("\xE2\x80\x8B"));  // a zero-width space is not
  // An invalid byte counts as content, so text holding one is not blank.
  EXPECT_FALSE(is_unicode_blank(" \xFF"));
}

TEST(KeepIfNotBlank, DropsBlankTitlesAndKeepsOthersUntrimmed) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t \t", std::nullopt},
      {"\xC2\xA0\xC2\xA0", std::nullopt},        // no-break spaces
      {"\xE3\x80\x80\n", std::nullopt},          // ideographic space, line feed
      {"  Weekly sync \t", "  Weekly sync \t"},  // kept as typed
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},          // a zero-width space is a character
  };
  for (const auto& [text, kept] : cases) EXPECT_EQ(keep_if_not_blank(text), kept) << text.value_or("(none)");
}

TEST(UnicodeTrim, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_white(""), "");
  // Text that is white space throughout trims to empty, with the two-byte no-break space removed
  // whole.
  EXPECT_EQ(trim_unicode_white(" \t\xC2\xA0 "), "");
  EXPECT_EQ(trim_unicode_white("\xE3\x80\x80Me\n"), "Me");
  EXPECT_EQ(trim_unicode_white(" a b "), "a b");
  EXPECT_EQ(trim_unicode_white("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // a zero-width space stays
  EXPECT_EQ(trim_unicode_white(" \xFF "), "\xFF");                  // so does an invalid byte
}

}  // namespace
}  // namespace tavik::base
