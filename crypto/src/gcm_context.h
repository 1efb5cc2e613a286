#pragma once
// One AES-256-GCM context of the provider that implements the cipher,
// called through the provider's own functions, keyed once and reused for
// message after message in either direction.
//
// Sealed streams seal every 16 KB segment as a message of its own. OpenSSL
// 3.0's EVP layer spends a few per cent of such a message's time around the
// cipher (looking up its parameters by name again at every start, checking
// state the provider checks too): through EVP, sealing a stream stays
// below 0.9 of one raw GCM call over the same bytes. The provider functions
// EVP would call are therefore taken from the provider EVP fetches, and
// called directly: the same implementation runs and gives the same bytes.
// They are taken as the core takes them: copied out of the provider's
// answer, which is handed back at once; kept for the process only when the
// provider allows its answer to be kept, else asked for again for each
// context.
//
// GCM uses the same expanded key to seal and to open, so one context
// serves both directions and the raw key is not needed after set-up.
//
// Thread contract: one owner at a time.

#include <cstddef>
#include <cstdint>
#include <span>

#include <openssl/core_dispatch.h>

#include "tavik/crypto/aead.h"

namespace tavik::crypto::detail {

// The provider functions of AES-256-GCM that a context calls.
struct GcmFunctions {
  void* provider_context = nullptr;
  OSSL_FUNC_cipher_newctx_fn* newctx = nullptr;
  OSSL_FUNC_cipher_freectx_fn* freectx = nullptr;
  OSSL_FUNC_cipher_encrypt_init_fn* encrypt_init = nullptr;
  OSSL_FUNC_cipher_decrypt_init_fn* decrypt_init = nullptr;
  OSSL_FUNC_cipher_update_fn* update = nullptr;
  OSSL_FUNC_cipher_final_fn* final = nullptr;
  OSSL_FUNC_cipher_get_ctx_params_fn* get_ctx_params = nullptr;
  OSSL_FUNC_cipher_set_ctx_params_fn* set_ctx_params = nullptr;
};

class GcmContext {
 public:
  // Keys a fresh context; the provider keeps only the expanded key and
  // wipes it when the context is freed.
  explicit GcmContext(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key);
  ~GcmContext();
  GcmContext(GcmContext&& other) noexcept;
  GcmContext& operator=(GcmContext&& other) noexcept;
  GcmContext(const GcmContext&) = delete;
  GcmContext& operator=(const GcmContext&) = delete;

  // Starts a message to seal (`encrypt`) or to open under the nonce and
  // takes its associated data.
  void start(bool encrypt, std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
             std::span<const std::uint8_t> aad);
  // Encrypts or decrypts the next part: `out` exactly as long as `in`,
  // apart from it or at the same address.
  void update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  // Ends a sealed message: its tag.
  void finish_seal(std::span<std::uint8_t, AES_GCM_TAG_BYTES> tag);
  // Ends an opened message: whether its tag matches (compared in constant
  // time by the provider).
  [[nodiscard]] bool finish_open(std::span<const std::uint8_t, AES_GCM_TAG_BYTES> tag);

 private:
  void free_context() noexcept;

  GcmFunctions m_functions;
  void* m_context = nullptr;
};

}  // namespace tavik::crypto::detail
