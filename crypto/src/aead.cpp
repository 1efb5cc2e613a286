#include "tavik/crypto/aead.h"

#include <climits>

#include <openssl/evp.h>

#include "fatal.h"

namespace tavik::crypto {

namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

CipherCtx new_context(const std::uint8_t* key, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) detail::fatal("cipher context allocation failed");
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1) {
    detail::fatal("AES-256-GCM key set-up failed");
  }
  return ctx;
}

// OpenSSL takes lengths as int; feed larger buffers in parts.
constexpr std::size_t MAX_PART = static_cast<std::size_t>(INT_MAX) & ~std::size_t{15};

void begin_seal(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                std::span<const std::uint8_t> aad) {
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) detail::fatal("AES-GCM nonce set-up failed");
  int len = 0;
  for (std::size_t done = 0; done < aad.size();) {
    const std::size_t part = std::min(aad.size() - done, MAX_PART);
    if (EVP_EncryptUpdate(ctx, nullptr, &len, aad.data() + done, static_cast<int>(part)) != 1) {
      detail::fatal("AES-GCM associated data failed");
    }
    done += part;
  }
}

// GCM is a stream mode: every part's ciphertext is exactly as long as the
// part, whatever its length.
void seal_part(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  if (out.size() != plaintext.size()) detail::fatal("AES-GCM output of the wrong size");
  int len = 0;
  for (std::size_t done = 0; done < plaintext.size();) {
    const std::size_t part = std::min(plaintext.size() - done, MAX_PART);
    if (EVP_EncryptUpdate(ctx, out.data() + done, &len, plaintext.data() + done, static_cast<int>(part)) != 1) {
      detail::fatal("AES-GCM encryption failed");
    }
    done += part;
  }
}

void finish_seal(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> tag) {
  int len = 0;
  if (EVP_EncryptFinal_ex(ctx, tag.data(), &len) != 1) detail::fatal("AES-GCM finish failed");
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(AES_GCM_TAG_BYTES), tag.data()) != 1) {
    detail::fatal("AES-GCM tag failed");
  }
}

}  // namespace

struct Aes256Gcm::Contexts {
  CipherCtx encrypt;
  CipherCtx decrypt;
};

Aes256Gcm::Aes256Gcm(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key)
    : m_contexts(std::make_unique<Contexts>()) {
  // Both directions are set up at once so the key itself is not kept here;
  // the contexts hold only the expanded key, which OpenSSL wipes on free.
  m_contexts->encrypt = new_context(key.data(), true);
  m_contexts->decrypt = new_context(key.data(), false);
}

Aes256Gcm::~Aes256Gcm() = default;
Aes256Gcm::Aes256Gcm(Aes256Gcm&&) noexcept = default;
Aes256Gcm& Aes256Gcm::operator=(Aes256Gcm&&) noexcept = default;

void Aes256Gcm::seal(std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                     std::span<std::uint8_t> out) {
  if (out.size() != plaintext.size() + AES_GCM_TAG_BYTES) detail::fatal("AES-GCM output of the wrong size");
  EVP_CIPHER_CTX* ctx = m_contexts->encrypt.get();
  begin_seal(ctx, nonce, aad);
  seal_part(ctx, plaintext, out.first(plaintext.size()));
  finish_seal(ctx, out.subspan(plaintext.size()));
}

bool Aes256Gcm::open(std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                     std::span<std::uint8_t> out) {
  if (sealed.size() < AES_GCM_TAG_BYTES) return false;
  const std::size_t body = sealed.size() - AES_GCM_TAG_BYTES;
  if (out.size() != body) detail::fatal("AES-GCM output of the wrong size");
  EVP_CIPHER_CTX* ctx = m_contexts->decrypt.get();
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) detail::fatal("AES-GCM nonce set-up failed");
  int len = 0;
  for (std::size_t done = 0; done < aad.size();) {
    const std::size_t part = std::min(aad.size() - done, MAX_PART);
    if (EVP_DecryptUpdate(ctx, nullptr, &len, aad.data() + done, static_cast<int>(part)) != 1) {
      detail::fatal("AES-GCM associated data failed");
    }
    done += part;
  }
  for (std::size_t done = 0; done < body;) {
    const std::size_t part = std::min(body - done, MAX_PART);
    if (EVP_DecryptUpdate(ctx, out.data() + done, &len, sealed.data() + done, static_cast<int>(part)) != 1) {
      detail::fatal("AES-GCM decryption failed");
    }
    done += part;
  }
  // OpenSSL reads the expected tag from a non-const pointer but does not
  // write through it.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(AES_GCM_TAG_BYTES),
                          const_cast<std::uint8_t*>(sealed.data() + body)) != 1) {
    detail::fatal("AES-GCM tag set-up failed");
  }
  if (EVP_DecryptFinal_ex(ctx, out.data() + body, &len) != 1) {
    secure_zero(out.data(), out.size());
    return false;
  }
  return true;
}

struct Aes256GcmSealer::Context {
  CipherCtx cipher;
  bool finished = false;
};

Aes256GcmSealer::Aes256GcmSealer(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key,
                                 std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                                 std::span<const std::uint8_t> aad)
    : m_context(std::make_unique<Context>()) {
  m_context->cipher = new_context(key.data(), true);
  begin_seal(m_context->cipher.get(), nonce, aad);
}

Aes256GcmSealer::~Aes256GcmSealer() = default;
Aes256GcmSealer::Aes256GcmSealer(Aes256GcmSealer&&) noexcept = default;
Aes256GcmSealer& Aes256GcmSealer::operator=(Aes256GcmSealer&&) noexcept = default;

void Aes256GcmSealer::seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  if (m_context->finished) detail::fatal("AES-GCM sealing after its tag");
  seal_part(m_context->cipher.get(), plaintext, out);
}

std::array<std::uint8_t, AES_GCM_TAG_BYTES> Aes256GcmSealer::finish() {
  if (m_context->finished) detail::fatal("AES-GCM tag taken twice");
  m_context->finished = true;
  std::array<std::uint8_t, AES_GCM_TAG_BYTES> tag{};
  finish_seal(m_context->cipher.get(), tag);
  return tag;
}

}  // namespace tavik::crypto
