#pragma once
// The passphrase envelope: bytes sealed under a key that Argon2id derives
// from a passphrase, stored as an Envelope record (envelope.h). Sealing is
// also the strength gate: nothing is sealed under a passphrase the
// estimator scores below 3 of 4 or that has fewer than 22 characters.
//
// Thread contract: pure apart from random bytes; any thread. Each seal and
// open runs one whole key derivation (64 MiB and 3 passes for what this
// program writes): not for the UI thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "tavik/crypto/secret.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/vault_error.h"

namespace tavik::vault {

inline constexpr std::uint8_t MIN_PASSPHRASE_SCORE = 3;
inline constexpr std::size_t MIN_PASSPHRASE_CHARS = 22;
inline constexpr std::size_t ENVELOPE_SALT_BYTES = 16;

template <class T>
using VaultResult = std::expected<T, VaultError>;

// Seals with the parameters in force (SEAL_KDF_PARAMS outside tests).
VaultResult<Envelope> seal_with_passphrase(std::span<const std::uint8_t> plaintext, std::string_view passphrase);

// Opens with the envelope's own parameters, which must pass the Argon2
// minimums and the accepted range of check_kdf_params.
VaultResult<crypto::SecretBytes> open_passphrase_envelope(const Envelope& envelope, std::string_view passphrase);

// Argon2id (version 0x13) of the passphrase's UTF-8 bytes into 32 bytes.
VaultResult<crypto::Key32> derive_envelope_key(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                               const KdfParams& params);

// The strength gate alone: TooWeak or TooShort, in that order of checking.
VaultResult<void> check_passphrase_strength(std::string_view passphrase);

// The parameters seal_with_passphrase uses now.
KdfParams seal_kdf_params();

// Test seam: while an instance lives, every seal in the process uses these
// parameters (small ones keep unit tests fast), and envelopes carrying
// exactly these parameters open even when they lie below the accepted
// range, so a test that derives a thousand keys can use a cost far below
// any real vault's. An inner instance restores the outer one's parameters.
class ScopedSealKdfParamsForTests {
 public:
  explicit ScopedSealKdfParamsForTests(KdfParams params);
  ~ScopedSealKdfParamsForTests();
  ScopedSealKdfParamsForTests(const ScopedSealKdfParamsForTests&) = delete;
  ScopedSealKdfParamsForTests& operator=(const ScopedSealKdfParamsForTests&) = delete;

 private:
  std::optional<KdfParams> m_outer;
};

// AES-256-GCM opening with empty associated data: Cipher "nonce length"
// for a nonce other than 12 bytes, Auth for anything that does not open.
VaultResult<crypto::SecretBytes> open_aes_gcm(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                                              const crypto::Key32& key);

// Standard base64 decoding with the envelope's error texts ("Invalid
// padding", "Invalid symbol 33, offset 2.", ...).
VaultResult<std::vector<std::uint8_t>> decode_vault_base64(std::string_view text);

}  // namespace tavik::vault
