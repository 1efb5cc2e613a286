/*
 * Checks the base64 encoder and decoder against fixed texts and against each other. One
 * parameterized suite runs known bytes both ways, in the standard padded form and the URL-safe
 * unpadded one. A second feeds malformed text and compares the whole error message, offset
 * included. The last test round-trips random bytes through the four pairings of alphabet and
 * padding.
 */
#include "tavik/base/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace tavik::base {
namespace {

// The same bytes in the two forms. For example, fb ff bf splits into the six-bit values 62, 63,
// 62, 63, which read "+/+/" in one alphabet and "-_-_" in the other.
struct EncodeCase {
  std::string bytes;
  std::string standard_padded;
  std::string url_unpadded;
};

class Base64EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTest, EncodesAndDecodesInEveryForm) {
  const EncodeCase& c = GetParam();
  const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
  // Called without alphabet or padding, so this also pins the defaults: standard alphabet, padded.
  EXPECT_EQ(base64_encode(c.bytes), c.standard_padded);
  EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::UrlSafe, Base64Padding::Without), c.url_unpadded);
  EXPECT_EQ(base64_decode(c.standard_padded), bytes);
  EXPECT_EQ(base64_decode(c.url_unpadded, Base64Alphabet::UrlSafe, Base64Padding::Without), bytes);
}

// RFC 4648 test vectors, plus bytes that land on "+", "/", "-" and "_".
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64EncodeTest,
    ::testing::Values(EncodeCase{"", "", ""}, EncodeCase{"f", "Zg==", "Zg"}, EncodeCase{"fo", "Zm8=", "Zm8"},
                      EncodeCase{"foo", "Zm9v", "Zm9v"}, EncodeCase{"foob", "Zm9vYg==", "Zm9vYg"},
                      EncodeCase{"fooba", "Zm9vYmE=", "Zm9vYmE"}, EncodeCase{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                      EncodeCase{"\xfb\xff\xbf", "+/+/", "-_-_"}, EncodeCase{"\xfa", "+g==", "-g"}));

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
struct DecodeErrorCase {
  const char* name;
  std::string text;
  Base64Alphabet alphabet;
  Base64Padding padding;
  std::string message;
};

class Base64DecodeErrorTest : public ::testing::TestWithParam<DecodeErrorCase> {};

TEST_P(Base64DecodeErrorTest, RefusesWithAClearMessage) {
  const DecodeErrorCase& c = GetParam();
  const auto result = base64_decode(c.text, c.alphabet, c.padding);
  // Fatal on purpose: a result that holds bytes has no error to read on the next line.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), c.message);
}

using A = Base64Alphabet;
using P = Base64Padding;

// Offsets count from 0 and name the first offending character. In "Zh", h is 33 (100001 in
// binary); one byte takes only its top two bits, so the 1 left at the end is refused, while "Zg"
// (100000) decodes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeErrorTest,
    ::testing::Values(
        DecodeErrorCase{"UrlCharInStandard", "ab-_", A::Standard, P::With, "invalid base64 character '-' at offset 2"},
        DecodeErrorCase{"StandardCharInUrl", "ab+/", A::UrlSafe, P::Without, "invalid base64 character '+' at offset 2"},
        DecodeErrorCase{"Space", "Zm 9", A::Standard, P::With, "invalid base64 character byte 0x20 at offset 2"},
        DecodeErrorCase{"MissingPadding", "Zg", A::Standard, P::With,
                        "invalid base64 length 2: padded text is a multiple of 4"},
        DecodeErrorCase{"PaddingWhenNoneAllowed", "Zg==", A::UrlSafe, P::Without, "invalid base64 padding at offset 2"},
        DecodeErrorCase{"PaddingInTheMiddle", "Zg==Zg==", A::Standard, P::With, "invalid base64 padding at offset 2"},
        DecodeErrorCase{"TooMuchPadding", "Z===", A::Standard, P::With, "invalid base64 padding at offset 1"},
        DecodeErrorCase{"OneCharacterLeft", "Zm9vY", A::UrlSafe, P::Without,
                        "invalid base64 length 5: one character cannot encode a byte"},
        DecodeErrorCase{"NonZeroTrailingBits", "Zh", A::UrlSafe, P::Without,
                        "invalid base64 trailing bits at offset 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, RandomBytesRoundTripInEveryForm) {
  // A fixed seed gives the same bytes on each run, so a failing size can be reproduced.
  std::mt19937 rng(7);
  // Sizes 0 to 69 cover the empty input and, many times over, each remainder modulo 3, which
  // decides how the last group is padded.
  for (std::size_t size = 0; size < 70; ++size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    for (auto alphabet : {A::Standard, A::UrlSafe}) {
      for (auto padding : {P::With, P::Without}) {
        const std::string text = base64_encode(bytes, alphabet, padding);
        EXPECT_EQ(base64_decode(text, alphabet, padding), bytes) << size;
      }
    }
  }
}

}  // namespace
}  // namespace tavik::base
