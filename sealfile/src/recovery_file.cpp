/*
 * Wraps a content private key under a key derived from the recovery words and stores the result as
 * JSON text; reading runs the same steps backwards. create_recovery_file draws the salt, nonce and
 * time and hands them to serialize_recovery_file, which adds no randomness of its own.
 * read_recovery_file normalises the typed words, checks the stored parameters, derives the key
 * again and opens the wrapped bytes. The words themselves are not stored in the file.
 */
#include "tavik/sealfile/recovery_file.h"

#include <chrono>

#include "tavik/base/base64.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/aead.h"
#include "tavik/sealfile/recovery_words.h"

namespace tavik::sealfile {

const json::Record<RecoveryFile>& json_record(json::Tag<RecoveryFile>) {
  static const json::Record<RecoveryFile> record(
      "RecoveryFile", {
                          json::field<&RecoveryFile::created_unix_seconds>("created_unix_seconds"),
                          json::field<&RecoveryFile::iterations>("iterations"),
                          json::field<&RecoveryFile::kdf>("kdf"),
                          json::field<&RecoveryFile::nonce_b64>("nonce_b64"),
                          json::field<&RecoveryFile::salt_b64>("salt_b64"),
                          json::field<&RecoveryFile::v>("v"),
                          json::field<&RecoveryFile::wrapped_b64>("wrapped_b64"),
                      });
  return record;
}

// The iteration count is the constant and not an argument, so writing and reading cannot drift
// apart.
crypto::Key32 pbkdf2_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt) {
  crypto::Key32 key;
  crypto::pbkdf2_hmac_sha256(password, salt, RECOVERY_ITERATIONS, key.bytes());
  return key;
}

std::string serialize_recovery_file(std::string_view words, std::span<const std::uint8_t> salt,
                                    std::span<const std::uint8_t, 12> nonce, const crypto::Key32& content_private_key,
                                    std::int64_t created_unix_seconds) {
  // The words are used byte for byte here. They must already be in the form
  // normalize_recovery_words returns, lower-case list words joined by single spaces, or reading
  // derives a different key and the file does not open.
  const crypto::Key32 key = pbkdf2_sha256(crypto::as_bytes(words), salt);
  Nonce nonce_array;
  std::copy(nonce.begin(), nonce.end(), nonce_array.begin());
  const std::vector<std::uint8_t> wrapped = aead_seal(key, nonce_array, {}, content_private_key.bytes());
  const RecoveryFile file{.created_unix_seconds = created_unix_seconds,
                          .iterations = RECOVERY_ITERATIONS,
                          .kdf = std::string(RECOVERY_KDF),
                          .nonce_b64 = base::base64_encode(nonce),
                          .salt_b64 = base::base64_encode(salt),
                          .v = 1,
                          .wrapped_b64 = base::base64_encode(wrapped)};
  auto text = json::write(file);
  if (!text) {
    // A fixed structure of strings and integers always serialises.
    std::fputs("recovery file serializes\n", stderr);
    std::abort();
  }
  return std::move(*text);
}

std::string create_recovery_file(std::string_view words, const crypto::Key32& content_private_key) {
  const auto salt = crypto::random_array<16>();
  const auto nonce = crypto::random_array<12>();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A system clock set before 1970 gives a negative count, which is stored as 0.
  return serialize_recovery_file(words, salt, nonce, content_private_key, now < 0 ? 0 : now);
}

SealResult<crypto::Key32> read_recovery_file(std::string_view typed_words, std::string_view file_bytes) {
  auto words = normalize_recovery_words(typed_words);
  // Each failure in this function returns the same auth error, so a caller cannot tell a mistyped
  // word from a damaged file.
  if (!words) return std::unexpected(SealError::auth());
  // The canonical words are the secret the key derives from.
  struct Wipe {
    std::string& text;
    // Runs on each return after this point, so the phrase is wiped on failure as well as on
    // success.
    ~Wipe() { crypto::secure_zero(text.data(), text.capacity()); }
  } wipe{*words};
  const auto file = json::read<RecoveryFile>(file_bytes);
  // The stored parameters are compared, not obeyed: a file naming another iteration count is
  // refused before any time is spent on derivation.
  if (!file || file->v != 1 || file->kdf != RECOVERY_KDF || file->iterations != RECOVERY_ITERATIONS) {
    return std::unexpected(SealError::auth());
  }
  const auto salt = base::base64_decode(file->salt_b64);
  const auto nonce = base::base64_decode(file->nonce_b64);
  // The length test must come before the copy into the fixed-size nonce below, which would
  // otherwise overrun or stay partly unset.
  if (!salt || !nonce || nonce->size() != 12) return std::unexpected(SealError::auth());
  const auto wrapped = base::base64_decode(file->wrapped_b64);
  if (!wrapped) return std::unexpected(SealError::auth());
  const crypto::Key32 key = pbkdf2_sha256(crypto::as_bytes(*words), *salt);
  Nonce nonce_array;
  std::copy(nonce->begin(), nonce->end(), nonce_array.begin());
  auto opened = aead_open(key, nonce_array, {}, *wrapped);
  // The fixed-size span below needs exactly 32 bytes, so a wrapped value of another length is
  // refused even when it authenticates.
  if (!opened || opened->size() != 32) return std::unexpected(SealError::auth());
  return crypto::Key32(std::span<const std::uint8_t, 32>(opened->data(), 32));
}

}  // namespace tavik::sealfile
