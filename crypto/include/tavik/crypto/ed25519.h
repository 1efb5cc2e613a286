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

}  // namespace tavik::crypto
