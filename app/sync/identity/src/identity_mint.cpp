/*
 * Draws the random id and secrets, makes the TLS key and a certificate signed with it, and only
 * then fills in the record, so an error never hands back a half-made identity. Storing the result
 * is left to the caller.
 */
#include "identity_mint.h"

#include <fmt/format.h>

#include "tavik/base/base64.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/tls_certificate.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/link_labels.h"

namespace tavik::sync::detail {

AppResult<SyncIdentity> mint_identity_record() {
  // Drawn in this order: device id, signing seed, X25519 secret.
  const auto device = crypto::random_array<16>();
  const crypto::Key32 seed = crypto::random_secret<32>();
  const crypto::Key32 x25519_secret = crypto::random_secret<32>();

  auto tls_key = crypto::generate_p256_pkcs8();
  if (!tls_key) return std::unexpected(AppError::config(fmt::format("tls key: {}", tls_key.error().message)));
  const std::string device_id = device_id_hex(device);
  // The DNS name is 6 characters plus the id's 32, 38 in all, within the 63 a DNS label may have.
  const crypto::CertificateFields fields{.common_name = std::string(labels::CERTIFICATE_COMMON_NAME),
                                     .dns_name = "tavik-" + device_id,
                                     .not_before_unix = CERTIFICATE_NOT_BEFORE_UNIX,
                                     .not_after_unix = CERTIFICATE_NOT_AFTER_UNIX};
  auto certificate = crypto::self_signed_certificate(*tls_key, fields);
  if (!certificate) {
    return std::unexpected(AppError::config(fmt::format("tls cert: {}", certificate.error().message)));
  }

  SyncIdentity identity;
  identity.schema_version = SYNC_IDENTITY_SCHEMA;
  identity.device_id = device_id;
  identity.ed25519_seed_b64 = secret_base64(seed.bytes());
  identity.x25519_secret_b64 = secret_base64(x25519_secret.bytes());
  identity.tls_key_der_b64 = secret_base64(*tls_key);
  // The certificate is public, so it is encoded as plain text, unlike the three secrets above.
  identity.tls_cert_der_b64 = base::base64_encode(*certificate);
  return identity;
}

}  // namespace tavik::sync::detail
