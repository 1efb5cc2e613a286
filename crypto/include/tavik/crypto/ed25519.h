#pragma once
// Ed25519 signatures (RFC 8032). A private key is its 32-byte seed.
//
// Thread contract: pure functions; any thread.

#include <array>
#include <cstdint>
#include <span>

#include "tavik/crypto/secret.h"

namespace tavik::crypto {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

Ed25519PublicKey ed25519_public_key(const Key32& seed);

// The 64-byte signature of the message.
Ed25519Signature ed25519_sign(const Key32& seed, std::span<const std::uint8_t> message);

// Whether the signature is valid for the message under the public key; a
// public key that is not a valid point gives false.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature);

// Whether the 32 bytes are the encoding of a point of the curve by the
// decoding rule of RFC 8032 (section 5.1.3): y below the field prime, x
// recoverable, and no sign bit on x = 0.
bool ed25519_point_is_valid(std::span<const std::uint8_t, 32> encoding);

// Whether the encoding names a point of small order (one of the eight
// torsion points, in any of its encodings with either sign bit).
bool ed25519_has_small_order(std::span<const std::uint8_t, 32> encoding);

// Verification by the strict rule for signatures from peers: the key must
// be a valid point of more than small order, the R half of the signature
// must not be a small-order point, its S half must be below the group
// order, and the signature must verify. Keys or R points of small order
// would let one signature hold for many messages or keys.
bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 64> signature);

}  // namespace tavik::crypto
