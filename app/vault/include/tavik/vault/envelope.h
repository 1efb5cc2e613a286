#pragma once
// The JSON vault file: the document that wraps every file of the profile
// sealed with the vault passphrase (the key vault, the content private key
// and its recovery words, the sync identity, the calendar cache). This
// header only moves the record between memory and bytes; deriving the key
// and opening the ciphertext is the vault's work.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::vault {

// The Argon2id parameters stored beside the salt.
struct KdfParams {
  std::uint32_t memory_kib = 0;   // Argon2id memory in KiB
  std::uint32_t iterations = 0;   // Argon2id passes
  std::uint32_t parallelism = 0;  // Argon2id lanes
  bool operator==(const KdfParams&) const = default;
};

// The parameters this program seals with.
inline constexpr KdfParams SEAL_KDF_PARAMS{65536, 3, 4};

struct Envelope {
  std::uint32_t schema_version = 1;
  std::string kdf;  // for the reader's information only; never consulted
  KdfParams kdf_params;
  std::string salt_b64;        // standard base64 of the 16-byte salt
  std::string nonce_b64;       // standard base64 of the 12-byte nonce
  std::string ciphertext_b64;  // standard base64 of ciphertext plus 16-byte tag
  bool operator==(const Envelope&) const = default;
};

// The pretty text written to the file (two-space indent, no final line
// feed). Fails only with the JSON writer's error, which cannot occur here.
json::Result<std::string> serialize_vault_envelope(const Envelope& envelope);

// Reads the whole content of one vault file. The values are not judged.
json::Result<Envelope> parse_vault_envelope(std::string_view bytes);

// The accepted range of stored Argon2id parameters. A vault file is data
// from disk: a tampered memory or pass count must not make the opener
// allocate terabytes or run for hours, so parameters are bounded before the
// key derivation uses them. The range holds what this program writes with
// ample room on both sides.
inline constexpr std::uint32_t KDF_MIN_MEMORY_KIB = 8 * 1024;     // 8 MiB
inline constexpr std::uint32_t KDF_MAX_MEMORY_KIB = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t KDF_MIN_ITERATIONS = 1;
inline constexpr std::uint32_t KDF_MAX_ITERATIONS = 16;
inline constexpr std::uint32_t KDF_MIN_PARALLELISM = 1;
inline constexpr std::uint32_t KDF_MAX_PARALLELISM = 16;

// Checks stored parameters against the accepted range. The error names the
// parameter, its value and the range, for example
// "vault key derivation memory 4294967295 KiB is outside the accepted range 8192..1048576 KiB".
std::expected<void, std::string> check_kdf_params(const KdfParams& params);

const json::Record<KdfParams>& json_record(json::Tag<KdfParams>);
const json::Record<Envelope>& json_record(json::Tag<Envelope>);

}  // namespace tavik::vault
