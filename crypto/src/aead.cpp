/*
 * Encrypts and authenticates with AES-256-GCM in two forms, both running on a GcmContext owned
 * through a unique_ptr. Aes256Gcm keeps one expanded key for many messages, each seal or open
 * restarting the context with the nonce given. Aes256GcmSealer fixes key, nonce and associated
 * data at construction, takes the plaintext in pieces, and gives the tag once at the end.
 */
#include "tavik/crypto/aead.h"

#include "fatal.h"
#include "gcm_context.h"

namespace tavik::crypto {

// One context seals and opens: GCM expands the key the same way for both,
// so the raw key is needed only to make it and is not kept.
struct Aes256Gcm::Contexts {
  explicit Contexts(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key) : gcm(key) {}
  detail::GcmContext gcm;
};

Aes256Gcm::Aes256Gcm(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key)
    : m_contexts(std::make_unique<Contexts>(key)) {}

// Defaulted here because unique_ptr can only delete Contexts where the struct is complete. A
// moved-from object holds no context and must not seal or open.
Aes256Gcm::~Aes256Gcm() = default;
Aes256Gcm::Aes256Gcm(Aes256Gcm&&) noexcept = default;
Aes256Gcm& Aes256Gcm::operator=(Aes256Gcm&&) noexcept = default;

void Aes256Gcm::seal(std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                     std::span<std::uint8_t> out) {
  // The tag follows the ciphertext in out: 100 bytes of plaintext need exactly 116.
  if (out.size() != plaintext.size() + AES_GCM_TAG_BYTES) detail::fatal("AES-GCM output of the wrong size");
  detail::GcmContext& gcm = m_contexts->gcm;
  // The caller must never repeat a nonce under one key when sealing.
  gcm.start(true, nonce, aad);
  gcm.update(plaintext, out.first(plaintext.size()));
  gcm.finish_seal(out.subspan(plaintext.size()).first<AES_GCM_TAG_BYTES>());
}

bool Aes256Gcm::open(std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                     std::span<std::uint8_t> out) {
  if (sealed.size() < AES_GCM_TAG_BYTES) return false;
  const std::size_t body = sealed.size() - AES_GCM_TAG_BYTES;
  if (out.size() != body) detail::fatal("AES-GCM output of the wrong size");
  detail::GcmContext& gcm = m_contexts->gcm;
  gcm.start(false, nonce, aad);
  gcm.update(sealed.first(body), out);
  if (!gcm.finish_open(sealed.subspan(body).first<AES_GCM_TAG_BYTES>())) {
    // The plaintext was written to out before the tag could be checked, so a mismatch wipes it
    // rather than leave unauthenticated bytes behind.
    secure_zero(out.data(), out.size());
    return false;
  }
  return true;
}

struct Aes256GcmSealer::Context {
  explicit Context(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key) : cipher(key) {}
  detail::GcmContext cipher;
  // Set when the tag is taken; seal or finish after that stops the process.
  bool finished = false;
};

Aes256GcmSealer::Aes256GcmSealer(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key,
                                 std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                                 std::span<const std::uint8_t> aad)
    : m_context(std::make_unique<Context>(key)) {
  m_context->cipher.start(true, nonce, aad);
}

Aes256GcmSealer::~Aes256GcmSealer() = default;
Aes256GcmSealer::Aes256GcmSealer(Aes256GcmSealer&&) noexcept = default;
Aes256GcmSealer& Aes256GcmSealer::operator=(Aes256GcmSealer&&) noexcept = default;

void Aes256GcmSealer::seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  if (m_context->finished) detail::fatal("AES-GCM sealing after its tag");
  m_context->cipher.update(plaintext, out);
}

std::array<std::uint8_t, AES_GCM_TAG_BYTES> Aes256GcmSealer::finish() {
  if (m_context->finished) detail::fatal("AES-GCM tag taken twice");
  m_context->finished = true;
  std::array<std::uint8_t, AES_GCM_TAG_BYTES> tag{};
  m_context->cipher.finish_seal(tag);
  return tag;
}

}  // namespace tavik::crypto
