#pragma once
// The four signed routes of the sync server, for a request whose device,
// certificate, signature and nonce have passed: POST /hello, POST
// /tombstone, PUT /file/<digest> and GET /artifact/<id>. Anything else is
// 404. The caller signs whatever they answer.
//
// Thread contract: a request worker; blocking file work.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tavik/sync/server/sync_server.h"
#include "tavik/sync/sync_identity.h"

namespace tavik::sync {

struct SignedRequest {
  std::string method;
  std::string path;
  std::string device_id;
  std::string nonce;
  std::optional<std::string> session;
  std::optional<std::string> file;
  std::span<const std::uint8_t> body;
  SyncIdentity identity;
  PairedPhone phone;
};

struct RouteAnswer {
  std::uint16_t status = 404;
  std::string body;
};

RouteAnswer run_sync_route(const SyncServerServices& services, const SignedRequest& request);

}  // namespace tavik::sync
