#pragma once
// The server side of the sync server's TLS: the identity's certificate and
// key, TLS 1.2 (ECDHE with AES-GCM or ChaCha20-Poly1305 only, in the
// server's order) and 1.3, key exchange over X25519, P-256 or P-384, a
// client certificate asked for in every handshake but neither required nor
// validated (the route compares it with the phone's pinned one), no
// renegotiation and no session resumption, so every connection proves its
// certificate afresh.
//
// Thread contract: any thread; the context is shared read-only afterwards.

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik/sync/sync_identity.h"

namespace tavik::sync {

// The error text names the part: "sync: certificate: ...", "sync: key:
// ..." or "sync: TLS: ...".
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> sync_tls_config(const SyncIdentity& identity);

// The DER bytes of the first certificate the client presented, if any.
std::optional<std::vector<std::uint8_t>> client_certificate_der(SSL* ssl);

}  // namespace tavik::sync
