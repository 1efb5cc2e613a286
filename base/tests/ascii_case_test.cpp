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
  EXPECT_FALSE(equals_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));
}

}  // namespace
}  // namespace tavik::base
