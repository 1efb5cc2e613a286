/*
 * Defines the JSON form of the sealed vault file and the limits on its key derivation settings.
 * Parsing and range checking are separate steps: a parsed envelope may still carry settings
 * outside the limits, so check_kdf_params has to run before they are used to derive a key.
 */
#include "tavik/vault/envelope.h"

#include <fmt/format.h>

namespace tavik::vault {

const json::Record<KdfParams>& json_record(json::Tag<KdfParams>) {
  static const json::Record<KdfParams> record("KdfParams", {
                                                               json::field<&KdfParams::memory_kib>("memory_kib"),
                                                               json::field<&KdfParams::iterations>("iterations"),
                                                               json::field<&KdfParams::parallelism>("parallelism"),
                                                           });
  return record;
}

// The salt, nonce and ciphertext are plain text members here; this table does not decode their
// base64.
const json::Record<Envelope>& json_record(json::Tag<Envelope>) {
  static const json::Record<Envelope> record("Envelope", {
                                                             json::field<&Envelope::schema_version>("schema_version"),
                                                             json::field<&Envelope::kdf>("kdf"),
                                                             json::field<&Envelope::kdf_params>("kdf_params"),
                                                             json::field<&Envelope::salt_b64>("salt_b64"),
                                                             json::field<&Envelope::nonce_b64>("nonce_b64"),
                                                             json::field<&Envelope::ciphertext_b64>("ciphertext_b64"),
                                                         });
  return record;
}

json::Result<std::string> serialize_vault_envelope(const Envelope& envelope) {
  return json::write(envelope, json::Style::Pretty);
}

json::Result<Envelope> parse_vault_envelope(std::string_view bytes) { return json::read<Envelope>(bytes); }

namespace {

// Both limits are accepted values. The unit brings its own leading space and follows the value and
// the upper limit: 9 against 16 to 64 with " KiB" ends in "9 KiB is outside the accepted range
// 16..64 KiB".
std::expected<void, std::string> check_range(std::string_view what, std::uint32_t value, std::uint32_t low,
                                             std::uint32_t high, std::string_view unit) {
  if (value >= low && value <= high) return {};
  return std::unexpected(fmt::format("vault key derivation {} {}{} is outside the accepted range {}..{}{}", what, value,
                                     unit, low, high, unit));
}

}  // namespace

// Stops at the first setting out of range, so when memory and lanes are both wrong the message
// names only memory. The limits bound in both directions: low values make guessing a passphrase
// cheap, and high ones could exhaust memory or time during an unlock.
std::expected<void, std::string> check_kdf_params(const KdfParams& params) {
  TRY(check_range("memory", params.memory_kib, KDF_MIN_MEMORY_KIB, KDF_MAX_MEMORY_KIB, " KiB"));
  TRY(check_range("passes", params.iterations, KDF_MIN_ITERATIONS, KDF_MAX_ITERATIONS, ""));
  TRY(check_range("lanes", params.parallelism, KDF_MIN_PARALLELISM, KDF_MAX_PARALLELISM, ""));
  return {};
}

}  // namespace tavik::vault
