/*
 * Seals and opens data under a passphrase: Argon2id turns passphrase and salt into a key, and
 * AES-256-GCM encrypts with it. Sealing checks the passphrase's strength first and stores salt,
 * nonce and cost parameters in the envelope, so that opening can derive the same key again. Cost
 * parameters are bounded before the derivation runs. A mutex-guarded override lets tests seal with
 * other parameters, and the bounds check lets that override through.
 */
#include "tavik/vault/passphrase_envelope.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "tavik/base/base64.h"
#include "tavik/base/try.h"
#include "tavik/crypto/aead.h"
#include "tavik/crypto/argon2id.h"
#include "tavik/crypto/random.h"
#include "tavik/vault/passphrase_strength.h"

namespace tavik::vault {

namespace {

constexpr std::uint64_t MAX_PLAINTEXT_BYTES = std::uint64_t{1} << 36;

std::mutex g_params_mutex;
std::optional<KdfParams> g_test_params;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character: "é" is C3
// A9 and counts 1.
std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Without an override the optional is empty and equals no value, so the answer is false.
bool are_test_params(const KdfParams& params) {
  std::lock_guard lock(g_params_mutex);
  return g_test_params == params;
}

}  // namespace

KdfParams seal_kdf_params() {
  std::lock_guard lock(g_params_mutex);
  return g_test_params.value_or(SEAL_KDF_PARAMS);
}

// Keeps the previous override so that scopes can nest; they must end in reverse order, as each
// destructor puts back what its constructor found.
ScopedSealKdfParamsForTests::ScopedSealKdfParamsForTests(KdfParams params) {
  std::lock_guard lock(g_params_mutex);
  m_outer = std::exchange(g_test_params, params);
}

ScopedSealKdfParamsForTests::~ScopedSealKdfParamsForTests() {
  std::lock_guard lock(g_params_mutex);
  g_test_params = m_outer;
}

// Tries the decoder first and inspects the text only after a failure, in a fixed order: foreign
// symbol, impossible length, stray bits, and padding for whatever is left.
VaultResult<std::vector<std::uint8_t>> decode_vault_base64(std::string_view text) {
  auto decoded = base::base64_decode(text);
  if (decoded) return std::move(*decoded);
  // The decoder's own wording names offsets in its terms; the envelope
  // reports the classic texts instead.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_base64_symbol(text[i]) && text[i] != '=') {
      return std::unexpected(Base64Failed{
          fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(text[i])), i)});
    }
  }
  // One symbol left over after groups of four carries 6 bits, too few for a byte, so a length such
  // as 5 cannot be valid.
  if (text.size() % 4 == 1) return std::unexpected(Base64Failed{fmt::format("Invalid input length: {}", text.size())});
  if (decoded.error().find("trailing bits") != std::string::npos) {
    // Padding is skipped to name the last data symbol: for "QR==" that is R, reported as symbol 82
    // at offset 1.
    std::size_t last = text.find_last_not_of('=');
    if (last == std::string_view::npos) last = 0;
    return std::unexpected(Base64Failed{fmt::format(
        "Invalid last symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(text[last])), last)});
  }
  return std::unexpected(Base64Failed{"Invalid padding"});
}

// Strength is judged before length, so a short and weak passphrase is reported as TooWeak;
// TooShort is left for one that scores well enough.
VaultResult<void> check_passphrase_strength(std::string_view passphrase) {
  StrengthEstimate estimate = estimate_passphrase_strength(passphrase);
  if (estimate.score < MIN_PASSPHRASE_SCORE) {
    return std::unexpected(TooWeak{estimate.score, std::move(estimate.warning)});
  }
  const std::size_t chars = count_scalar_values(passphrase);
  if (chars < MIN_PASSPHRASE_CHARS) return std::unexpected(TooShort{chars, MIN_PASSPHRASE_CHARS});
  return {};
}

VaultResult<crypto::Key32> derive_envelope_key(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                               const KdfParams& params) {
  const auto invalid = [](std::string_view reason) {
    return std::unexpected(VaultError(KdfFailed{fmt::format("invalid params: {}", reason)}));
  };
  // Argon2 needs 8 KiB per lane, so parallelism 4 requires 32. The product is taken in 64 bits
  // because 2^29 lanes times 8 would wrap to 0 in 32 bits.
  if (params.memory_kib < 8 || std::uint64_t{params.memory_kib} < 8 * std::uint64_t{params.parallelism}) {
    return invalid("memory cost is too small");
  }
  if (params.iterations < 1) return invalid("time cost is too small");
  if (params.parallelism < 1) return invalid("not enough threads");
  if (params.parallelism >= (1u << 24)) return invalid("too many threads");
  // Stored parameters come from disk: a hostile file must not make us
  // allocate gigabytes or spin for hours before the tag is even checked.
  // Only a test's own sealing parameters may lie outside the range.
  if (auto bounded = check_kdf_params(params); !bounded && !are_test_params(params)) return invalid(bounded.error());

  crypto::Key32 key;
  const crypto::Argon2idParams argon{
      .time_cost = params.iterations, .memory_kib = params.memory_kib, .parallelism = params.parallelism};
  auto derived = crypto::argon2id(crypto::as_bytes(passphrase), salt, argon, key.bytes());
  if (!derived) {
    key.wipe();
    // libargon2 capitalises its reasons ("Salt is too short"); the reason
    // reads as the rest of our sentence.
    std::string reason = derived.error().message;
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return std::unexpected(KdfFailed{fmt::format("argon2id_hash_raw: {}", reason)});
  }
  return key;
}

VaultResult<Envelope> seal_with_passphrase(std::span<const std::uint8_t> plaintext, std::string_view passphrase) {
  TRY(check_passphrase_strength(passphrase));
  // Salt and nonce are drawn anew for each call, so sealing the same text twice gives different
  // envelopes; GCM must not see one nonce twice under the same key.
  const auto salt = crypto::random_array<ENVELOPE_SALT_BYTES>();
  const auto nonce = crypto::random_array<crypto::AES_GCM_NONCE_BYTES>();
  const KdfParams params = seal_kdf_params();
  const crypto::Key32 key = TRY(derive_envelope_key(passphrase, salt, params));
  if (plaintext.size() > MAX_PLAINTEXT_BYTES) {
    return std::unexpected(CipherFailed{"encrypt: plaintext is longer than 2^36 bytes"});
  }
  std::vector<std::uint8_t> sealed(plaintext.size() + crypto::AES_GCM_TAG_BYTES);
  crypto::Aes256Gcm(key.bytes()).seal(nonce, {}, plaintext, sealed);
  return Envelope{.schema_version = 1,
                  .kdf = "argon2id",
                  .kdf_params = params,
                  .salt_b64 = base::base64_encode(salt),
                  .nonce_b64 = base::base64_encode(nonce),
                  .ciphertext_b64 = base::base64_encode(sealed)};
}

VaultResult<crypto::SecretBytes> open_passphrase_envelope(const Envelope& envelope, std::string_view passphrase) {
  if (envelope.schema_version != 1) return std::unexpected(Unsupported{envelope.schema_version});
  // All three texts are decoded before the derivation, so damaged base64 fails without paying the
  // Argon2id cost.
  const auto salt = TRY(decode_vault_base64(envelope.salt_b64));
  const auto nonce = TRY(decode_vault_base64(envelope.nonce_b64));
  const auto sealed = TRY(decode_vault_base64(envelope.ciphertext_b64));
  const crypto::Key32 key = TRY(derive_envelope_key(passphrase, salt, envelope.kdf_params));
  return open_aes_gcm(nonce, sealed, key);
}

VaultResult<crypto::SecretBytes> open_aes_gcm(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                                              const crypto::Key32& key) {
  if (nonce.size() != crypto::AES_GCM_NONCE_BYTES) return std::unexpected(CipherFailed{"nonce length"});
  // Data shorter than the tag cannot authenticate, and the subtraction below would wrap around.
  // Data of just the tag's length holds an empty plaintext.
  if (sealed.size() < crypto::AES_GCM_TAG_BYTES) return std::unexpected(AuthFailed{});
  crypto::SecretBytes plaintext(sealed.size() - crypto::AES_GCM_TAG_BYTES);
  const std::span<const std::uint8_t, crypto::AES_GCM_NONCE_BYTES> nonce_span(nonce.data(), nonce.size());
  // A wrong key and altered data look the same here: both give AuthFailed.
  if (!crypto::Aes256Gcm(key.bytes()).open(nonce_span, {}, sealed, plaintext)) return std::unexpected(AuthFailed{});
  return plaintext;
}

}  // namespace tavik::vault
