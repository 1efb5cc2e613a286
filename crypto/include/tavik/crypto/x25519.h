#pragma once
// X25519 key agreement (RFC 7748). Private keys are kept exactly as given;
// the clamping of RFC 7748 happens inside each computation.
//
// Thread contract: pure functions; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "tavik/crypto/error.h"
#include "tavik/crypto/secret.h"

namespace tavik::crypto {

using X25519PublicKey = std::array<std::uint8_t, 32>;

// X25519(private key, 9): the public key of a private key.
X25519PublicKey x25519_public_key(const Key32& private_key);

// X25519(private key, peer public key). Fails with LowOrderPoint when the
// result is all zeros (the peer key was a low-order point).
std::expected<Key32, CryptoError> x25519_shared_secret(const Key32& private_key,
                                                       std::span<const std::uint8_t, 32> peer_public_key);

}  // namespace tavik::crypto
