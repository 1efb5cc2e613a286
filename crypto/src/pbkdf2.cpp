/*
 * Stretches a password into key bytes with PBKDF2 over HMAC-SHA-256, in one OpenSSL call.
 */
#include <climits>

#include <openssl/evp.h>

#include "fatal.h"
#include "tavik/crypto/hash.h"

namespace tavik::crypto {

void pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
  // OpenSSL takes the count and the lengths as int; anything above INT_MAX would change its value
  // in the casts below.
  if (iterations == 0 || iterations > INT_MAX || out.size() > INT_MAX || password.size() > INT_MAX ||
      salt.size() > INT_MAX) {
    detail::fatal("PBKDF2 arguments out of range");
  }
  // Replaces the null pointer an empty span may carry; the length stays 0.
  static const std::uint8_t EMPTY = 0;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &EMPTY : password.data()),
                        static_cast<int>(password.size()), salt.empty() ? &EMPTY : salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    detail::fatal("PBKDF2 failed");
  }
}

}  // namespace tavik::crypto
