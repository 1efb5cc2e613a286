#include "tavik/sealfile/envelope.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tavik::sealfile {

namespace {
constexpr std::uint8_t ENVELOPE_MAGIC[4] = {'T', 'S', 'E', '1'};
constexpr std::uint8_t VERSION = 1;
}  // namespace

std::vector<std::uint8_t> seal_envelope(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                                        std::span<const std::uint8_t> plaintext) {
  const WrapResult wrap = x25519_wrap(recipient_public_key, context, plaintext);
  std::vector<std::uint8_t> out(81 + wrap.ciphertext_and_tag.size());
  auto at = std::copy(std::begin(ENVELOPE_MAGIC), std::end(ENVELOPE_MAGIC), out.begin());
  *at++ = VERSION;
  at = std::copy(recipient_public_key.begin(), recipient_public_key.end(), at);
  at = std::copy(wrap.ephemeral_public_key.begin(), wrap.ephemeral_public_key.end(), at);
  at = std::copy(wrap.nonce.begin(), wrap.nonce.end(), at);
  std::copy(wrap.ciphertext_and_tag.begin(), wrap.ciphertext_and_tag.end(), at);
  return out;
}

SealResult<crypto::SecretBytes> open_envelope(const crypto::Key32& content_private_key,
                                              std::span<const std::uint8_t> context,
                                              std::span<const std::uint8_t> envelope) {
  if (envelope.size() < ENVELOPE_OVERHEAD_BYTES || std::memcmp(envelope.data(), ENVELOPE_MAGIC, 4) != 0) {
    return std::unexpected(SealError::format("not a sealed file"));
  }
  if (envelope[4] != VERSION) {
    return std::unexpected(SealError::format("sealed file version " + std::to_string(envelope[4])));
  }
  PublicKey recipient;
  std::copy_n(envelope.data() + 5, 32, recipient.begin());
  if (crypto::x25519_public_key(content_private_key) != recipient) {
    return std::unexpected(SealError::other_content_key());
  }
  PublicKey ephemeral;
  std::copy_n(envelope.data() + 37, 32, ephemeral.begin());
  Nonce nonce;
  std::copy_n(envelope.data() + 69, 12, nonce.begin());
  auto opened = x25519_unwrap(content_private_key, context, ephemeral, nonce, envelope.subspan(81));
  if (!opened) return std::unexpected(std::move(opened).error());
  // The plaintext comes back in a buffer of exactly its length; the
  // unwrap's buffer is wiped when it goes out of scope.
  return crypto::SecretBytes(opened->begin(), opened->end());
}

}  // namespace tavik::sealfile
