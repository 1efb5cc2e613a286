/*
 * Seals bytes for the holder of a content private key and opens them again. The header is 81
 * bytes: magic at 0, version at 4, recipient key at 5, ephemeral key at 37 and nonce at 69;
 * ciphertext and tag follow. Sealing derives the key, writes the header, encrypts and appends the
 * tag, while opening checks the header fields in order before it unwraps. The context is not
 * stored, so the opener must supply the same bytes.
 */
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
  EnvelopeSealer sealer(recipient_public_key, context);
  std::vector<std::uint8_t> out(ENVELOPE_OVERHEAD_BYTES + plaintext.size());
  std::copy(sealer.header().begin(), sealer.header().end(), out.begin());
  // A view into the output, so the ciphertext is written in place between the header and the space
  // left for the tag.
  const std::span<std::uint8_t> ciphertext(out.data() + ENVELOPE_HEADER_BYTES, plaintext.size());
  sealer.seal(plaintext, ciphertext);
  // The tag covers all of the ciphertext, so it can be taken only after the last seal() call.
  const auto tag = sealer.finish();
  std::copy(tag.begin(), tag.end(), out.end() - static_cast<std::ptrdiff_t>(tag.size()));
  return out;
}

EnvelopeSealer::EnvelopeSealer(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context)
    : EnvelopeSealer(recipient_public_key, x25519_wrap_key(recipient_public_key, context)) {}

EnvelopeSealer::EnvelopeSealer(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                               const crypto::Key32& ephemeral_private_key, const Nonce& nonce)
    : EnvelopeSealer(recipient_public_key,
                     x25519_wrap_key_with(recipient_public_key, context, ephemeral_private_key, nonce)) {}

// The wrap's own AES-GCM: no associated data (the context is bound into
// the key).
EnvelopeSealer::EnvelopeSealer(const PublicKey& recipient_public_key, const WrapKey& key)
    : m_cipher(key.aes_key.bytes(), key.nonce, {}) {
  // Each copy returns the position for the next field, so the order of these statements is the
  // stored layout that open_envelope() reads at fixed offsets.
  auto at = std::copy(std::begin(ENVELOPE_MAGIC), std::end(ENVELOPE_MAGIC), m_header.begin());
  *at++ = VERSION;
  at = std::copy(recipient_public_key.begin(), recipient_public_key.end(), at);
  at = std::copy(key.ephemeral_public_key.begin(), key.ephemeral_public_key.end(), at);
  std::copy(key.nonce.begin(), key.nonce.end(), at);
}

void EnvelopeSealer::seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  m_cipher.seal(plaintext, out);
}

std::array<std::uint8_t, crypto::AES_GCM_TAG_BYTES> EnvelopeSealer::finish() { return m_cipher.finish(); }

SealResult<crypto::SecretBytes> open_envelope(const crypto::Key32& content_private_key,
                                              std::span<const std::uint8_t> context,
                                              std::span<const std::uint8_t> envelope) {
  // The length is tested first, which keeps the magic comparison and the fixed offsets below
  // within the input.
  if (envelope.size() < ENVELOPE_OVERHEAD_BYTES || std::memcmp(envelope.data(), ENVELOPE_MAGIC, 4) != 0) {
    return std::unexpected(SealError::format("not a sealed file"));
  }
  if (envelope[4] != VERSION) {
    return std::unexpected(SealError::format("sealed file version " + std::to_string(envelope[4])));
  }
  PublicKey recipient;
  std::copy_n(envelope.data() + 5, 32, recipient.begin());
  // Comparing the recipient before unwrapping lets a wrong private key be reported as such, rather
  // than as a failed authentication.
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
