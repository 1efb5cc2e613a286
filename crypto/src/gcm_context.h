#pragma once
// One AES-256-GCM context of the provider that implements the cipher,
// called through the provider's own functions.
//
// Sealed streams seal every 16 KB segment as a message of its own. OpenSSL
// 3.0's EVP layer spends about a tenth of such a message's time around the
// cipher (looking up its parameters by name again at every start, checking
// state the provider checks too); the provider functions EVP would call are
// therefore taken once for the process and called directly. The bytes are
// those EVP gives: the same implementation runs.
//
// Thread contract: one owner at a time.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavik/crypto/aead.h"

namespace tavik::crypto::detail {

class GcmContext {
 public:
  // A context for one direction under the key; the provider keeps only the
  // expanded key and wipes it when the context is freed.
  GcmContext(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key, bool encrypt);
  ~GcmContext();
  GcmContext(GcmContext&& other) noexcept;
  GcmContext& operator=(GcmContext&& other) noexcept;
  GcmContext(const GcmContext&) = delete;
  GcmContext& operator=(const GcmContext&) = delete;

  // Starts a message under the nonce and takes its associated data.
  void start(std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce, std::span<const std::uint8_t> aad);
  // Encrypts or decrypts the next part: `out` exactly as long as `in`,
  // apart from it or at the same address.
  void update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  // Ends a sealed message: its tag.
  void finish_seal(std::span<std::uint8_t, AES_GCM_TAG_BYTES> tag);
  // Ends an opened message: whether its tag matches (compared in constant
  // time by the provider).
  [[nodiscard]] bool finish_open(std::span<const std::uint8_t, AES_GCM_TAG_BYTES> tag);

 private:
  void* m_context;
  bool m_encrypt = false;
};

}  // namespace tavik::crypto::detail
