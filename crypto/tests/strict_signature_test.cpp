// Strict Ed25519 verification: point decoding, the small-order encodings,
// and signatures that the plain RFC 8032 equation accepts but a peer must
// not be able to use.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "hex.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/random.h"

namespace tavik::crypto {
namespace {

using test::fixed;
using test::unhex;

constexpr std::string_view RFC_SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view RFC_PUBLIC = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The RFC key's signature of "strict" whose R is the neutral point and whose
// S = H(R || A || M) * a: it satisfies [S]B = R + [k]A, so only the
// small-order rule refuses it.
constexpr std::string_view SMALL_R_SIGNATURE =
    "0100000000000000000000000000000000000000000000000000000000000000"
    "da60b2da9a36c3be52a83e472fa3693ad39c9d80019737e8dcf995ad9966fa07";
// The RFC key's genuine signature of "strict", and the same with L added
// to S (the same equation, a second encoding).
constexpr std::string_view GOOD_SIGNATURE =
    "b27400cb7de7083587dd13e30b83b4724be41d5a32afa8fb35eca286064fed74"
    "187e43b953ef25e7d905d092743be4ad5f89379684b0e443ffc527270789b005";
constexpr std::string_view LARGE_S_SIGNATURE =
    "b27400cb7de7083587dd13e30b83b4724be41d5a32afa8fb35eca286064fed74"
    "055239166e52383fb0a2c7355335c3c25f89379684b0e443ffc527270789b015";

const auto MESSAGE = as_bytes("strict");

template <std::size_t N>
std::array<std::uint8_t, N> bytes_of(std::string_view hex_text) {
  const auto bytes = unhex(hex_text);
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}
std::array<std::uint8_t, 32> point(std::string_view hex_text) { return bytes_of<32>(hex_text); }
std::array<std::uint8_t, 64> signature(std::string_view hex_text) { return bytes_of<64>(hex_text); }

TEST(StrictSignature, GenuineSignatureVerifies) {
  EXPECT_TRUE(ed25519_verify_strict(point(RFC_PUBLIC), MESSAGE, signature(GOOD_SIGNATURE)));
  const auto seed_bytes = unhex(RFC_SEED);
  const Key32 seed(fixed<32>(seed_bytes));
  EXPECT_EQ(ed25519_public_key(seed), point(RFC_PUBLIC));
}

TEST(StrictSignature, SmallOrderRIsRefused) {
  EXPECT_FALSE(ed25519_verify_strict(point(RFC_PUBLIC), MESSAGE, signature(SMALL_R_SIGNATURE)));
}

TEST(StrictSignature, SNotBelowTheGroupOrderIsRefused) {
  EXPECT_FALSE(ed25519_verify_strict(point(RFC_PUBLIC), MESSAGE, signature(LARGE_S_SIGNATURE)));
}

TEST(StrictSignature, SmallOrderKeyIsRefusedEvenWhenTheEquationHolds) {
  // Under the neutral key, R = neutral and S = 0 satisfy the equation for
  // every message.
  const auto neutral = point("0100000000000000000000000000000000000000000000000000000000000000");
  std::array<std::uint8_t, 64> forged{};
  forged[0] = 1;
  EXPECT_FALSE(ed25519_verify_strict(neutral, MESSAGE, forged));
  EXPECT_FALSE(ed25519_verify_strict(neutral, as_bytes("anything else"), forged));
}

TEST(StrictSignature, ChangedMessageIsRefused) {
  EXPECT_FALSE(ed25519_verify_strict(point(RFC_PUBLIC), as_bytes("strict!"), signature(GOOD_SIGNATURE)));
}

struct PointCase {
  std::string hex;
  bool valid;
  bool small_order;
};

class PointEncodings : public ::testing::TestWithParam<PointCase> {};

TEST_P(PointEncodings, DecodeAndOrderAsExpected) {
  const auto encoding = point(GetParam().hex);
  EXPECT_EQ(ed25519_point_is_valid(encoding), GetParam().valid) << GetParam().hex;
  EXPECT_EQ(ed25519_has_small_order(encoding), GetParam().small_order) << GetParam().hex;
}

INSTANTIATE_TEST_SUITE_P(
    StrictSignature, PointEncodings,
    ::testing::Values(
        // A real key.
        PointCase{std::string(RFC_PUBLIC), true, false},
        // The neutral point (order 1) and (0, -1) (order 2).
        PointCase{"0100000000000000000000000000000000000000000000000000000000000000", true, true},
        PointCase{"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true, true},
        // y = 0: the two points of order 4, by sign.
        PointCase{"0000000000000000000000000000000000000000000000000000000000000000", true, true},
        PointCase{"0000000000000000000000000000000000000000000000000000000000000080", true, true},
        // The order-8 points, both y values, both signs.
        PointCase{"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", true, true},
        PointCase{"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", true, true},
        PointCase{"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true, true},
        PointCase{"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", true, true},
        // y = 1 with the sign bit set: x = 0 has no negative form.
        PointCase{"0100000000000000000000000000000000000000000000000000000000000080", false, true},
        // Non-canonical y = p and y = p + 1 (0 and 1 again).
        PointCase{"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, true},
        PointCase{"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, true},
        // y = 2 is not on the curve (no x).
        PointCase{"0200000000000000000000000000000000000000000000000000000000000000", false, false}));

TEST(StrictSignature, FreshKeysAreValidPointsOfLargeOrder) {
  for (int i = 0; i < 16; ++i) {
    const Ed25519PublicKey key = ed25519_public_key(random_secret<32>());
    EXPECT_TRUE(ed25519_point_is_valid(key));
    EXPECT_FALSE(ed25519_has_small_order(key));
  }
}

}  // namespace
}  // namespace tavik::crypto
