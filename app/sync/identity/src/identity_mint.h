#pragma once
// Minting a new sync identity: fresh random device id and keys, a P-256 TLS
// key and its self-signed certificate, no phones. Nothing is stored here.

#include "tavik/sync/identity/sync_identity_store.h"

namespace tavik::sync::detail {

// The certificate's validity: 1975-01-01 to 2099-12-31, 00:00:00 UTC.
inline constexpr std::int64_t CERTIFICATE_NOT_BEFORE_UNIX = 157766400;
inline constexpr std::int64_t CERTIFICATE_NOT_AFTER_UNIX = 4102358400;

// Config "tls key: ..." or "tls cert: ..." when the TLS key or certificate
// cannot be made.
AppResult<SyncIdentity> mint_identity_record();

}  // namespace tavik::sync::detail
