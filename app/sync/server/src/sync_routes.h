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

class SessionFileUpload;

struct SignedRequest {
  std::string method;
  std::string path;
  std::string device_id;
  std::string nonce;
  std::optional<std::string> session;
  std::optional<std::string> file;
  // The body whole; empty when it was stored as it arrived (`upload`).
  std::span<const std::uint8_t> body;
  // A staged session file stored as its body arrived (see
  // is_streamed_upload), finished; the upload route stores it.
  SessionFileUpload* upload = nullptr;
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

// Whether a request's body is a file of a staged phone session that is
// stored as it arrives (SessionFileUpload): a PUT to the upload route with
// both headers, for no record target and not the live captions, whose
// plaintext the route opens once stored.
bool is_streamed_upload(std::string_view method, std::string_view path, const std::optional<std::string>& session,
                        const std::optional<std::string>& file);

// True, with the log line of request work that ended early, once the
// server stopped.
bool server_stopped(const std::stop_token& stop);

}  // namespace tavik::sync
