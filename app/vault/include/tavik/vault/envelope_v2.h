#pragma once
// The multi-recipient envelope that paired phones send: one body sealed
// with AES-256-GCM under a data key, and the data key wrapped to each
// recipient device's X25519 public key. This program only recognises and
// opens such envelopes; it never writes one.
//
// Thread contract: pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/json/json.h"
#include "tavik/vault/passphrase_envelope.h"

namespace tavik::vault {

// The first part of the key-encryption key's HKDF info (the salt is the
// sealed envelope's label, sealfile::WRAP_LABEL).
inline constexpr std::string_view ENVELOPE_V2_WRAP_INFO = "tavik-env-2";

struct Recipient {
  std::string kind;  // only "x25519" entries are used
  std::string id;    // the recipient's device id
  std::optional<std::string> ephemeral_pub_b64;
  std::string nonce_b64;
  std::string wrapped_b64;
};

struct EnvelopeV2 {
  std::uint32_t schema_version = 2;
  std::string cipher;  // not interpreted
  std::string nonce_b64;
  std::string ciphertext_b64;
  std::vector<Recipient> recipients;
};

const json::Record<Recipient>& json_record(json::Tag<Recipient>);
const json::Record<EnvelopeV2>& json_record(json::Tag<EnvelopeV2>);

// Whether the bytes read as an EnvelopeV2 whose schema_version is 2.
bool parse_envelope_v2(std::string_view bytes);

// The body, for the recipient with this id and secret key.
VaultResult<crypto::SecretBytes> open_envelope_v2(std::string_view bytes, const crypto::Key32& recipient_secret,
                                                  std::string_view recipient_id);

// AES-256-GCM opening of base64 nonce and ciphertext-with-tag.
VaultResult<crypto::SecretBytes> open_with_data_key(std::string_view nonce_b64, std::string_view ciphertext_b64,
                                                    const crypto::Key32& key);

}  // namespace tavik::vault
