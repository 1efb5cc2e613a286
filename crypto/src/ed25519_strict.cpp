// The strict Ed25519 checks OpenSSL leaves out: point decoding on its own,
// the small-order test of keys and R halves, and the canonical S half.

#include <openssl/bn.h>

#include <array>
#include <memory>

#include "fatal.h"
#include "tavik/crypto/ed25519.h"

namespace tavik::crypto {

namespace {

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

Bn new_bn() {
  Bn bn(BN_new());
  if (!bn) detail::fatal("bignum allocation failed");
  return bn;
}

Bn bn_from_le(std::span<const std::uint8_t> bytes) {
  Bn bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!bn) detail::fatal("bignum allocation failed");
  return bn;
}

Bn bn_word(BN_ULONG value) {
  Bn bn = new_bn();
  if (BN_set_word(bn.get(), value) != 1) detail::fatal("bignum set-up failed");
  return bn;
}

void check(int ok) {
  if (ok != 1) detail::fatal("bignum arithmetic failed");
}

// The y coordinates (little endian, sign bit clear) of every encoding of a
// point of order 1, 2, 4 or 8: 0, 1, the two y of the order-8 points, p - 1,
// and the non-canonical p and p + 1 (which stand for 0 and 1). Together with
// either sign bit they are all fourteen small-order encodings.
constexpr std::array<std::array<std::uint8_t, 32>, 7> SMALL_ORDER_Y = {{
    {0x00},
    {0x01},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};

// The group order L = 2^252 + 27742317777372353535851937790883648493,
// little endian.
constexpr std::array<std::uint8_t, 32> GROUP_ORDER = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Whether the little-endian scalar is below the group order.
bool scalar_is_canonical(std::span<const std::uint8_t, 32> scalar) {
  for (std::size_t i = 32; i-- > 0;) {
    if (scalar[i] < GROUP_ORDER[i]) return true;
    if (scalar[i] > GROUP_ORDER[i]) return false;
  }
  return false;  // equal to L
}

}  // namespace

bool ed25519_point_is_valid(std::span<const std::uint8_t, 32> encoding) {
  std::array<std::uint8_t, 32> y_bytes;
  for (std::size_t i = 0; i < 32; ++i) y_bytes[i] = encoding[i];
  const bool sign = (y_bytes[31] & 0x80U) != 0;
  y_bytes[31] &= 0x7FU;

  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  if (!ctx) detail::fatal("bignum context allocation failed");
  // p = 2^255 - 19
  Bn p = new_bn();
  check(BN_set_bit(p.get(), 255));
  check(BN_sub_word(p.get(), 19));
  Bn y = bn_from_le(y_bytes);
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 (mod p)
  Bn d = new_bn();
  Bn denominator = bn_word(121666);
  Bn inverse(BN_mod_inverse(nullptr, denominator.get(), p.get(), ctx.get()));
  if (!inverse) detail::fatal("bignum inverse failed");
  Bn numerator = bn_word(121665);
  check(BN_sub(numerator.get(), p.get(), numerator.get()));
  check(BN_mod_mul(d.get(), numerator.get(), inverse.get(), p.get(), ctx.get()));

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  Bn y2 = new_bn();
  check(BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()));
  Bn u = new_bn();
  Bn one = bn_word(1);
  check(BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()));
  Bn v = new_bn();
  check(BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()));
  check(BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()));
  // d is not a square, so d y^2 + 1 is never zero.
  Bn v_inverse(BN_mod_inverse(nullptr, v.get(), p.get(), ctx.get()));
  if (!v_inverse) detail::fatal("bignum inverse failed");
  Bn x2 = new_bn();
  check(BN_mod_mul(x2.get(), u.get(), v_inverse.get(), p.get(), ctx.get()));
  if (BN_is_zero(x2.get())) return !sign;  // x = 0 has no negative form

  // Euler's criterion: x^2 has a root exactly when x2^((p-1)/2) = 1.
  Bn exponent = new_bn();
  check(BN_sub(exponent.get(), p.get(), one.get()));
  check(BN_rshift1(exponent.get(), exponent.get()));
  Bn legendre = new_bn();
  check(BN_mod_exp(legendre.get(), x2.get(), exponent.get(), p.get(), ctx.get()));
  return BN_is_one(legendre.get()) == 1;
}

bool ed25519_has_small_order(std::span<const std::uint8_t, 32> encoding) {
  for (const auto& y : SMALL_ORDER_Y) {
    bool same = true;
    for (std::size_t i = 0; i < 31 && same; ++i) same = encoding[i] == y[i];
    if (same && (encoding[31] & 0x7FU) == y[31]) return true;
  }
  return false;
}

bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 64> signature) {
  if (!ed25519_point_is_valid(public_key) || ed25519_has_small_order(public_key)) return false;
  if (ed25519_has_small_order(signature.first<32>())) return false;
  if (!scalar_is_canonical(signature.last<32>())) return false;
  return ed25519_verify(public_key, message, signature);
}

}  // namespace tavik::crypto
