#include "tavik/crypto/secret.h"

#include <openssl/crypto.h>
#include <string.h>

namespace tavik::crypto {

void secure_zero(void* data, std::size_t size) {
  // glibc's explicit_bzero is the fast memset that the compiler may not
  // drop; large plaintexts are wiped at memory speed.
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavik::crypto
