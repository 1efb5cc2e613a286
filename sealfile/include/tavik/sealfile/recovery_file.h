#pragma once
// The recovery file of a content key, "content.recovery.json": the 32-byte
// content private key sealed (AES-256-GCM, empty associated data) under a
// key derived from five recovery words with PBKDF2-HMAC-SHA256 (600000
// iterations, 16-byte salt). Written compact, members in this order:
//   {"created_unix_seconds":..,"iterations":600000,"kdf":"pbkdf2-sha256",
//    "nonce_b64":..,"salt_b64":..,"v":1,"wrapped_b64":..}
// The typed words are brought to their canonical text by
// normalize_recovery_words (recovery_words.h).
//
// Thread contract: pure functions apart from random bytes and the clock;
// any thread. Each derivation costs 600000 HMAC rounds: not for the UI
// thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

inline constexpr std::uint32_t RECOVERY_ITERATIONS = 600000;
inline constexpr std::string_view RECOVERY_KDF = "pbkdf2-sha256";

struct RecoveryFile {
  std::int64_t created_unix_seconds = 0;
  std::uint32_t iterations = RECOVERY_ITERATIONS;
  std::string kdf{RECOVERY_KDF};
  std::string nonce_b64;
  std::string salt_b64;
  std::uint32_t v = 1;
  std::string wrapped_b64;
};

// PBKDF2-HMAC-SHA256 with 600000 iterations, 32 bytes.
crypto::Key32 pbkdf2_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt);

// The file's bytes for the words text (used as given: pass canonical text)
// with a fresh salt and nonce and the current time.
std::string create_recovery_file(std::string_view words, const crypto::Key32& content_private_key);

std::string serialize_recovery_file(std::string_view words, std::span<const std::uint8_t> salt,
                                    std::span<const std::uint8_t, 12> nonce, const crypto::Key32& content_private_key,
                                    std::int64_t created_unix_seconds);

// The content private key; SealError::Auth for every failure: words that
// do not normalise, a file that does not parse, another version, kdf or
// iteration count, a nonce that is not 12 bytes, a wrong word.
SealResult<crypto::Key32> read_recovery_file(std::string_view typed_words, std::string_view file_bytes);

}  // namespace tavik::sealfile
