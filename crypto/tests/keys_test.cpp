/*
 * Checks X25519 key agreement and Ed25519 signatures in two ways. Fixed private keys must give
 * published public keys, shared secrets and signatures byte for byte, while random keys serve
 * where only acceptance or refusal matters. Private keys and seeds are held as Key32, public keys
 * and signatures as byte arrays that hex can print.
 */
#include <gtest/gtest.h>

#include "hex.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/x25519.h"

namespace tavik::crypto {
namespace {

using test::fixed;
using test::hex;
using test::unhex;

Key32 key_from_hex(std::string_view text) {
  // The bytes need a name of their own because fixed returns a view into them. Text that is not 32
  // bytes long throws.
  const auto bytes = unhex(text);
  return Key32(fixed<32>(bytes));
}

TEST(X25519Test, Rfc7748KeyAgreement) {
  const Key32 alice = key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key32 bob = key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const X25519PublicKey alice_pub = x25519_public_key(alice);
  const X25519PublicKey bob_pub = x25519_public_key(bob);
  EXPECT_EQ(hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

  const auto ab = x25519_shared_secret(alice, bob_pub);
  const auto ba = x25519_shared_secret(bob, alice_pub);
  ASSERT_TRUE(ab.has_value());
  ASSERT_TRUE(ba.has_value());
  EXPECT_EQ(hex(ab->bytes()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Both sides must reach the same secret, each from its own private key and the other's public
  // key.
  EXPECT_TRUE(*ab == *ba);
}

TEST(X25519Test, LowOrderPeerKeyIsRefused) {
  const Key32 own = random_secret<32>();
  const X25519PublicKey zero{};
  const auto shared = x25519_shared_secret(own, zero);
  ASSERT_FALSE(shared.has_value());
  EXPECT_EQ(shared.error().kind, CryptoErrorKind::LowOrderPoint);
}

TEST(Ed25519Test, Rfc8032Test1) {
  const Key32 seed = key_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const Ed25519PublicKey pub = ed25519_public_key(seed);
  EXPECT_EQ(hex(pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Ed25519 signing uses no randomness, so even the signature can be compared with fixed bytes.
  // The message here is empty.
  const Ed25519Signature signature = ed25519_sign(seed, {});
  EXPECT_EQ(hex(signature),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
            "0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(pub, {}, signature));
}

TEST(Ed25519Test, ChangedMessageSignatureOrKeyDoesNotVerify) {
  const Key32 seed = random_secret<32>();
  const Ed25519PublicKey pub = ed25519_public_key(seed);
  const auto message = as_bytes("tombstone\nsession\n7");
  Ed25519Signature signature = ed25519_sign(seed, message);
  EXPECT_TRUE(ed25519_verify(pub, message, signature));
  // Only the last character differs from the signed message.
  EXPECT_FALSE(ed25519_verify(pub, as_bytes("tombstone\nsession\n8"), signature));
  Ed25519PublicKey other = ed25519_public_key(random_secret<32>());
  EXPECT_FALSE(ed25519_verify(other, message, signature));
  // Flips one bit of the signature in place, so this has to come after the checks that need it
  // intact.
  signature[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(pub, message, signature));
}

}  // namespace
}  // namespace tavik::crypto
