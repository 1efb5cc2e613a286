/*
 * Seals and opens one whole message per call with AES-256-GCM; the sealed form is longer than its
 * plaintext by exactly the tag.
 */
#include "tavik/sealfile/aead.h"

#include "tavik/crypto/aead.h"

namespace tavik::sealfile {

std::vector<std::uint8_t> aead_seal(const crypto::Key32& key, const Nonce& nonce, std::span<const std::uint8_t> aad,
                                    std::span<const std::uint8_t> plaintext) {
  crypto::Aes256Gcm gcm(key.bytes());
  std::vector<std::uint8_t> out(plaintext.size() + crypto::AES_GCM_TAG_BYTES);
  gcm.seal(nonce, aad, plaintext, out);
  return out;
}

SealResult<crypto::SecretBytes> aead_open(const crypto::Key32& key, const Nonce& nonce,
                                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  // This must come before the unsigned subtraction below, which would wrap to a huge size for a
  // shorter input. Exactly one tag is enough and stands for an empty plaintext.
  if (sealed.size() < crypto::AES_GCM_TAG_BYTES) return std::unexpected(SealError::auth());
  crypto::Aes256Gcm gcm(key.bytes());
  crypto::SecretBytes out(sealed.size() - crypto::AES_GCM_TAG_BYTES);
  if (!gcm.open(nonce, aad, sealed, out)) return std::unexpected(SealError::auth());
  return out;
}

}  // namespace tavik::sealfile
