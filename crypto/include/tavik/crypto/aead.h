#pragma once
// AES-256-GCM with a 12-byte nonce and a 16-byte tag.
//
// `Aes256Gcm` expands the key into one OpenSSL context when it is made and
// keeps no copy of the raw key; the context seals and opens, so many
// buffers under one key (the segments of a sealed stream) pay the key
// set-up once. OpenSSL wipes the expanded key when the object frees the
// context.
//
// Thread contract: one owner at a time; use one object per thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tavik/crypto/secret.h"

namespace tavik::crypto {

inline constexpr std::size_t AES_GCM_KEY_BYTES = 32;
inline constexpr std::size_t AES_GCM_NONCE_BYTES = 12;
inline constexpr std::size_t AES_GCM_TAG_BYTES = 16;

class Aes256Gcm {
 public:
  explicit Aes256Gcm(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key);
  ~Aes256Gcm();
  Aes256Gcm(Aes256Gcm&&) noexcept;
  Aes256Gcm& operator=(Aes256Gcm&&) noexcept;
  Aes256Gcm(const Aes256Gcm&) = delete;
  Aes256Gcm& operator=(const Aes256Gcm&) = delete;

  // Writes the ciphertext followed by the tag: `out` must be exactly
  // plaintext.size() + 16 bytes. `out` may not overlap the plaintext unless
  // it starts at the same address.
  void seal(std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);

  // Opens ciphertext-with-tag into `out` (exactly sealed.size() - 16 bytes).
  // Returns false, with `out` wiped, when the tag does not verify or
  // `sealed` is shorter than a tag. The tag is compared in constant time.
  [[nodiscard]] bool open(std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                          std::span<std::uint8_t> out);

 private:
  struct Contexts;
  std::unique_ptr<Contexts> m_contexts;
};

// AES-256-GCM sealing of one message that arrives in parts (a body read
// from the network): each part's ciphertext as it comes, the tag once the
// message is complete. The bytes are those Aes256Gcm::seal gives for the
// whole message. The context is wiped and freed with the object.
//
// Thread contract: one owner at a time.
class Aes256GcmSealer {
 public:
  Aes256GcmSealer(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key,
                  std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce, std::span<const std::uint8_t> aad);
  ~Aes256GcmSealer();
  Aes256GcmSealer(Aes256GcmSealer&&) noexcept;
  Aes256GcmSealer& operator=(Aes256GcmSealer&&) noexcept;
  Aes256GcmSealer(const Aes256GcmSealer&) = delete;
  Aes256GcmSealer& operator=(const Aes256GcmSealer&) = delete;

  // Writes the part's ciphertext: `out` exactly as long as `plaintext`,
  // either apart from it or at the same address.
  void seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
  // The tag over everything sealed; nothing may be sealed afterwards.
  std::array<std::uint8_t, AES_GCM_TAG_BYTES> finish();

 private:
  struct Context;
  std::unique_ptr<Context> m_context;
};

}  // namespace tavik::crypto
