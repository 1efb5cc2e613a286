#include <openssl/evp.h>

#include "fatal.h"
#include "tavik/crypto/hash.h"

namespace tavik::crypto {

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest out;
  std::size_t len = 0;
  // An empty key is valid HMAC; OpenSSL wants a non-null pointer for it.
  static const std::uint8_t EMPTY = 0;
  const std::uint8_t* key_ptr = key.empty() ? &EMPTY : key.data();
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_ptr, key.size(), data.data(), data.size(),
                out.data(), out.size(), &len) == nullptr ||
      len != out.size()) {
    detail::fatal("HMAC-SHA256 failed");
  }
  return out;
}

}  // namespace tavik::crypto
