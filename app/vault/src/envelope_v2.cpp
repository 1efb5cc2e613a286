/*
 * Opens version 2 envelopes, in which the body is sealed once under a data key and that data key
 * is wrapped separately for a recipient. The opener checks the schema version, finds the
 * recipient's entry, derives a wrapping key from an X25519 agreement, unwraps the data key and
 * only then opens the body. Both AES-GCM steps go through one helper, and a step that fails ends
 * the call with its VaultError.
 */
#include "tavik/vault/envelope_v2.h"

#include <algorithm>

#include "tavik/base/try.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/key_wrap.h"

namespace tavik::vault {

namespace {

// Reads the version alone, so a file with another layout is reported as Unsupported with its
// number and not as a malformed EnvelopeV2.
struct Version {
  std::uint32_t schema_version = 0;
};

const json::Record<Version>& json_record(json::Tag<Version>) {
  static const json::Record<Version> record("Version", {json::field<&Version::schema_version>("schema_version")});
  return record;
}

VaultError json_error(const json::Error& error) { return JsonFailed{error.to_string()}; }

}  // namespace

const json::Record<Recipient>& json_record(json::Tag<Recipient>) {
  static const json::Record<Recipient> record("Recipient",
                                              {
                                                  json::field<&Recipient::kind>("kind"),
                                                  json::field<&Recipient::id>("id"),
                                                  json::field<&Recipient::ephemeral_pub_b64>("ephemeral_pub_b64"),
                                                  json::field<&Recipient::nonce_b64>("nonce_b64"),
                                                  json::field<&Recipient::wrapped_b64>("wrapped_b64"),
                                              });
  return record;
}

const json::Record<EnvelopeV2>& json_record(json::Tag<EnvelopeV2>) {
  static const json::Record<EnvelopeV2> record("EnvelopeV2",
                                               {
                                                   json::field<&EnvelopeV2::schema_version>("schema_version"),
                                                   json::field<&EnvelopeV2::cipher>("cipher"),
                                                   json::field<&EnvelopeV2::nonce_b64>("nonce_b64"),
                                                   json::field<&EnvelopeV2::ciphertext_b64>("ciphertext_b64"),
                                                   json::field<&EnvelopeV2::recipients>("recipients"),
                                               });
  return record;
}

// Tells whether the bytes read as a complete version 2 envelope; broken JSON and another version
// both give false, and nothing is decrypted.
bool parse_envelope_v2(std::string_view bytes) {
  const auto envelope = json::read<EnvelopeV2>(bytes);
  return envelope && envelope->schema_version == 2;
}

// Serves both layers: first the wrapped data key under the derived wrapping key, then the body
// under the data key.
VaultResult<crypto::SecretBytes> open_with_data_key(std::string_view nonce_b64, std::string_view ciphertext_b64,
                                                    const crypto::Key32& key) {
  const auto nonce = TRY(decode_vault_base64(nonce_b64));
  const auto sealed = TRY(decode_vault_base64(ciphertext_b64));
  return open_aes_gcm(nonce, sealed, key);
}

VaultResult<crypto::SecretBytes> open_envelope_v2(std::string_view bytes, const crypto::Key32& recipient_secret,
                                                  std::string_view recipient_id) {
  const auto version = json::read<Version>(bytes);
  if (!version) return std::unexpected(json_error(version.error()));
  if (version->schema_version != 2) return std::unexpected(Unsupported{version->schema_version});
  const auto envelope = json::read<EnvelopeV2>(bytes);
  if (!envelope) return std::unexpected(json_error(envelope.error()));

  const auto entry = std::find_if(envelope->recipients.begin(), envelope->recipients.end(),
                                  [&](const Recipient& r) { return r.kind == "x25519" && r.id == recipient_id; });
  // An entry without an ephemeral key cannot take part in the agreement, so it counts the same as
  // no entry at all.
  if (entry == envelope->recipients.end() || !entry->ephemeral_pub_b64) return std::unexpected(NotRecipient{});

  const auto ephemeral = TRY(decode_vault_base64(*entry->ephemeral_pub_b64));
  // The fixed-size span below requires 32 bytes, so the length is checked before it is built.
  if (ephemeral.size() != 32) return std::unexpected(CipherFailed{"ephemeral public key length"});
  const crypto::X25519PublicKey own_public = crypto::x25519_public_key(recipient_secret);
  const std::span<const std::uint8_t, 32> ephemeral_span(ephemeral.data(), 32);
  auto shared = crypto::x25519_shared_secret(recipient_secret, ephemeral_span);
  // A low-order ephemeral key agrees on nothing secret: treat it as a key
  // that does not open.
  if (!shared) return std::unexpected(AuthFailed{});

  // The info is the label, the ephemeral public key and then the recipient's own, which ties the
  // wrapping key to this pair. The sealing side must join the same bytes in the same order, or the
  // key differs and unwrapping fails authentication.
  std::vector<std::uint8_t> info(ENVELOPE_V2_WRAP_INFO.begin(), ENVELOPE_V2_WRAP_INFO.end());
  info.insert(info.end(), ephemeral.begin(), ephemeral.end());
  info.insert(info.end(), own_public.begin(), own_public.end());
  const crypto::Key32 kek = crypto::hkdf_sha256_key(crypto::as_bytes(sealfile::WRAP_LABEL), shared->bytes(), info);
  // The raw agreement has no use once the wrapping key exists, so it is wiped before a later step
  // can return early.
  shared->wipe();

  const crypto::SecretBytes data_key = TRY(open_with_data_key(entry->nonce_b64, entry->wrapped_b64, kek));
  if (data_key.size() != 32) return std::unexpected(CipherFailed{"data key length"});
  const crypto::Key32 body_key(std::span<const std::uint8_t, 32>(data_key.data(), 32));
  return open_with_data_key(envelope->nonce_b64, envelope->ciphertext_b64, body_key);
}

}  // namespace tavik::vault
