/*
 * Converts between raw 32-byte keys and OpenSSL key objects.
 */
#include "evp_pkey.h"

#include "fatal.h"

namespace tavik::crypto::detail {

Pkey raw_private_key(int type, std::span<const std::uint8_t, 32> key) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
  // A refused private key stops the process, so callers need no null check, unlike with
  // raw_public_key.
  if (!pkey) fatal("raw private key set-up failed");
  return pkey;
}

Pkey raw_public_key(int type, std::span<const std::uint8_t, 32> key) {
  return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, key.data(), key.size()));
}

void raw_public_bytes(EVP_PKEY* key, std::span<std::uint8_t, 32> out) {
  std::size_t len = out.size();
  // The length check catches a key type whose public key is shorter than 32 bytes.
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != out.size()) {
    fatal("raw public key export failed");
  }
}

}  // namespace tavik::crypto::detail
