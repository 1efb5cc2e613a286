#pragma once
// RAII for OpenSSL key objects built from raw 32-byte keys (X25519, Ed25519).

#include <cstdint>
#include <memory>
#include <span>

#include <openssl/evp.h>

namespace tavik::crypto::detail {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// A private key object of the given type (EVP_PKEY_X25519 or EVP_PKEY_ED25519).
Pkey raw_private_key(int type, std::span<const std::uint8_t, 32> key);
// A public key object; null when OpenSSL refuses the bytes.
Pkey raw_public_key(int type, std::span<const std::uint8_t, 32> key);
// The 32 raw public-key bytes of a key object.
void raw_public_bytes(EVP_PKEY* key, std::span<std::uint8_t, 32> out);

}  // namespace tavik::crypto::detail
