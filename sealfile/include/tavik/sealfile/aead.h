#pragma once
// AES-256-GCM of one buffer in memory, for the key wrap and the envelope.
// Sealed streams keep a reusable cipher in their StreamKey instead.
//
// Thread contract: pure functions; any thread.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

using Nonce = std::array<std::uint8_t, 12>;

// The ciphertext (as long as the plaintext) followed by the 16-byte tag.
std::vector<std::uint8_t> aead_seal(const crypto::Key32& key, const Nonce& nonce, std::span<const std::uint8_t> aad,
                                    std::span<const std::uint8_t> plaintext);

// The plaintext, wiped on release; SealError::Auth when the tag does not
// match or the input is shorter than a tag.
SealResult<crypto::SecretBytes> aead_open(const crypto::Key32& key, const Nonce& nonce,
                                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed);

}  // namespace tavik::sealfile
