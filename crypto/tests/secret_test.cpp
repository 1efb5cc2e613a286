/*
 * Checks the secret containers, wiping and comparison by their visible results; the timing of the
 * comparison is not measured.
 */
#include <gtest/gtest.h>

#include "tavik/crypto/secret.h"

namespace tavik::crypto {
namespace {

TEST(SecretTest, SecretArrayComparesAndWipes) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(0xab);
  Key32 a(raw);
  Key32 b = a;
  EXPECT_TRUE(a == b);
  // Only the last byte changes, so the comparison has to reach index 31.
  b[31] = 0;
  EXPECT_FALSE(a == b);
  a.wipe();
  EXPECT_TRUE(a == Key32());
}

TEST(SecretTest, SecureZeroClearsEveryByte) {
  std::vector<std::uint8_t> buffer(100, 0x77);
  secure_zero(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 0));
}

TEST(SecretTest, SecretBytesBehavesLikeAVector) {
  SecretBytes bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  ASSERT_EQ(bytes.size(), 1000u);
  // The cast keeps the low 8 bits: 999 - 3 * 256 = 231.
  EXPECT_EQ(bytes[999], static_cast<std::uint8_t>(999));
}

TEST(SecretTest, ConstantTimeEqualChecksLengthAndBytes) {
  const std::vector<std::uint8_t> a = {1, 2, 3};
  const std::vector<std::uint8_t> b = {1, 2, 3};
  const std::vector<std::uint8_t> c = {1, 2, 4};
  const std::vector<std::uint8_t> d = {1, 2};
  EXPECT_TRUE(constant_time_equal(a, b));
  EXPECT_FALSE(constant_time_equal(a, c));
  // d is a prefix of a, so the length alone has to make them unequal.
  EXPECT_FALSE(constant_time_equal(a, d));
  EXPECT_TRUE(constant_time_equal({}, {}));
}

}  // namespace
}  // namespace tavik::crypto
