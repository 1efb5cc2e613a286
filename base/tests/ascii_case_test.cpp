/*
 * Holds the case helpers to ASCII: comparison, lowering, uppering and the character classes, with
 * bytes beyond the letters and digits expected to pass through or fail to match.
 */
#include "tavik/base/ascii_case.h"

#include <gtest/gtest.h>

namespace tavik::base {
namespace {

TEST(AsciiCase, OnlyAsciiLettersMatchAcrossCase) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Transfer-Encoding", "transfer-ENCODING"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("Host", "Hos"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Host", "Hosu"));
  // "@" and "`" sit next to the letters; "\xc3\x89" is no letter here.
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));
  // Both pairs differ only by 0x20 (0x40 and 0x60, 0x89 and 0xa9), the distance between "A" and
  // "a", so a comparison that merely ignored that bit would fail here.
  EXPECT_FALSE(equals_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));
}

TEST(AsciiCase, LowerUpperAndClassesTouchOnlyAscii) {
  EXPECT_EQ(ascii_lowered("API.Example-IO:8443"), "api.example-io:8443");
  EXPECT_EQ(ascii_uppered("bluez_pci-i"), "BLUEZ_PCI-I");
  // Bytes above 0x7F (a Latin-1 desktop's letters, UTF-8 sequences) stay.
  EXPECT_EQ(ascii_lowered("\xc4\xb0I\xfd"), "\xc4\xb0i\xfd");
  EXPECT_EQ(ascii_uppered("\xc4\xb1i\xb5"), "\xc4\xb1I\xb5");
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    EXPECT_EQ(is_ascii_digit(byte), digit) << c;
    EXPECT_EQ(is_ascii_alpha(byte), alpha) << c;
    EXPECT_EQ(is_ascii_alnum(byte), digit || alpha) << c;
  }
}

}  // namespace
}  // namespace tavik::base
