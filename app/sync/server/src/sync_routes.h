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
#include <stop_token>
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
  // Requested when the server stops: the work stores nothing more.
  std::stop_token stop;
};

struct RouteAnswer {
  std::uint16_t status = 404;
  std::string body;
  // The work stopped with the server before it stored anything; the
  // answer is the unsigned 500 of work that ended early.
  bool ended_early = false;
};

RouteAnswer run_sync_route(const SyncServerServices& services, const SignedRequest& request);

// True, with the log line of request work that ended early, once the
// server stopped.
bool server_stopped(const std::stop_token& stop);

}  // namespace tavik::sync
