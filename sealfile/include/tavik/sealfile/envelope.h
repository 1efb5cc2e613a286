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

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tavik/crypto/aead.h"
#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

inline constexpr std::size_t ENVELOPE_OVERHEAD_BYTES = 97;
inline constexpr std::size_t ENVELOPE_HEADER_BYTES = 81;

// Cannot fail.
std::vector<std::uint8_t> seal_envelope(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                                        std::span<const std::uint8_t> plaintext);

// One envelope sealed as its plaintext arrives, for bodies too large to
// hold whole: header(), then the ciphertext of each part in order, then
// finish()'s tag make the envelope seal_envelope would make of the whole
// plaintext with the same ephemeral key and nonce.
//
// Thread contract: one owner at a time.
class EnvelopeSealer {
 public:
  EnvelopeSealer(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context);
  // With the ephemeral private key and the nonce given, for known-answer
  // tests only (see x25519_wrap_with).
  EnvelopeSealer(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                 const crypto::Key32& ephemeral_private_key, const Nonce& nonce);

  const std::array<std::uint8_t, ENVELOPE_HEADER_BYTES>& header() const { return m_header; }
  // `out` exactly as long as `plaintext`, apart from it or the same memory.
  void seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
  std::array<std::uint8_t, crypto::AES_GCM_TAG_BYTES> finish();

 private:
  EnvelopeSealer(const PublicKey& recipient_public_key, const WrapKey& key);

  std::array<std::uint8_t, ENVELOPE_HEADER_BYTES> m_header{};
  crypto::Aes256GcmSealer m_cipher;
};

// Errors: SealError::Format "not a sealed file" (short or other magic) or
// "sealed file version {}", SealError::OtherContentKey when sealed to
// another public key (checked before any decryption), SealError::Auth for a
// damaged envelope or another context.
SealResult<crypto::SecretBytes> open_envelope(const crypto::Key32& content_private_key,
                                              std::span<const std::uint8_t> context,
                                              std::span<const std::uint8_t> envelope);

}  // namespace tavik::sealfile
