#pragma once
// The sealed envelope ("TSE1"): one whole buffer sealed to the profile's
// content public key, so anyone who knows the public key can seal and only
// a holder of the private key can open. The caller's context binds an
// envelope to its purpose.
//
// Layout: "TSE1", version 1, recipient public key (32), ephemeral public
// key (32), nonce (12), ciphertext with its 16-byte tag; 97 + n bytes.
//
// Thread contract: pure functions apart from random bytes; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

inline constexpr std::size_t ENVELOPE_OVERHEAD_BYTES = 97;

// Cannot fail.
std::vector<std::uint8_t> seal_envelope(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                                        std::span<const std::uint8_t> plaintext);

// Errors: SealError::Format "not a sealed file" (short or other magic) or
// "sealed file version {}", SealError::OtherContentKey when sealed to
// another public key (checked before any decryption), SealError::Auth for a
// damaged envelope or another context.
SealResult<crypto::SecretBytes> open_envelope(const crypto::Key32& content_private_key,
                                              std::span<const std::uint8_t> context,
                                              std::span<const std::uint8_t> envelope);

}  // namespace tavik::sealfile
