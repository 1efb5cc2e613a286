#include "tavik/crypto/argon2id.h"

#include <argon2.h>

namespace tavik::crypto {

std::expected<void, CryptoError> argon2id(std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt, const Argon2idParams& params,
                                          std::span<std::uint8_t> out) {
  const int rc = argon2id_hash_raw(params.time_cost, params.memory_kib, params.parallelism, password.data(),
                                   password.size(), salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) {
    return std::unexpected(CryptoError{CryptoErrorKind::InvalidInput, argon2_error_message(rc)});
  }
  return {};
}

}  // namespace tavik::crypto
