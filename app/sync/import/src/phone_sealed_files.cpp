/*
 * Turns an uploaded file into plaintext, whether it arrived sealed or not, and gives each import
 * failure a fixed name.
 */
#include "tavik/sync/import/phone_sealed_files.h"

#include "tavik/vault/envelope_v2.h"

namespace tavik::sync {

std::string_view import_error_name(ImportError error) {
  switch (error) {
    case ImportError::Missing: return "Missing";
    case ImportError::Sealed: return "Sealed";
    case ImportError::Unsupported: return "Unsupported";
    case ImportError::Undecodable: return "Undecodable";
    case ImportError::Entombed: return "Entombed";
    // Io leaves the switch to reach the final return, so the function returns a name for any
    // value. With no default case, compilers can warn when a new enumerator is not handled.
    case ImportError::Io: break;
  }
  return "Io";
}

std::expected<crypto::SecretBytes, ImportError> open_phone_sealed_file(std::span<const std::uint8_t> bytes,
                                                                       const IdentityX25519Secret& opening) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Bytes that do not parse as an envelope are taken as plaintext already and copied out
  // unchanged; only a parsed envelope needs the secret and device id.
  if (!vault::parse_envelope_v2(text)) return crypto::SecretBytes(bytes.begin(), bytes.end());
  auto opened = vault::open_envelope_v2(text, opening.secret, opening.device_id);
  if (opened) return std::move(*opened);
  // Only a form this desktop cannot read is unsupported; every other
  // failure (not addressed here, authentication, key or cipher) is sealed.
  const vault::VaultError& error = opened.error();
  if (error.is<vault::Unsupported>() || error.is<vault::Base64Failed>() || error.is<vault::JsonFailed>()) {
    return std::unexpected(ImportError::Unsupported);
  }
  return std::unexpected(ImportError::Sealed);
}

}  // namespace tavik::sync
