/*
 * Dispatches an admitted request by method and path to one of four handlers and turns the outcome
 * into a status and a body. An upload passes from upload_route through store_upload and store_file
 * down to the inbox stores, and a store error comes back through status_of. The handlers keep no
 * state of their own: they work on the inbox under the profile and reach the rest of the
 * application through emitted events and the optional callbacks in services.routes. Events go out
 * after the change they report, so a receiver that looks at once finds it in place.
 */
#include "sync_routes.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "sync_request.h"
#include "tavik/base/debug_text.h"
#include "tavik/base/log.h"
#include "tavik/library/library_events.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/import/import_readiness.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/inbox/session_file_upload.h"
#include "tavik/sync/inbox/tombstones.h"
#include "tavik/sync/server/hello_times.h"
#include "tavik/sync/server/version_gate.h"
#include "tavik/sync/sync_clock.h"

namespace tavik::sync {

namespace {

constexpr std::string_view UPLOAD_PREFIX = "/file/";
constexpr std::string_view ARTIFACT_PREFIX = "/artifact/";
// The live captions: stored whole, since their plaintext digest is kept
// beside them (store_phone_session_file).
constexpr std::string_view LIVE_CAPTIONS_FILE = "live_transcript.jsonl";

// A view over the same bytes, not a copy: it is valid only as long as the buffer behind the
// request body.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Faults in what the phone sent become 4xx, the server's own file trouble 500. Entombed gives the
// same 409 that store_upload returns when it finds the tombstone before storing, so the phone sees
// one answer whichever check catches it.
std::uint16_t status_of(const InboxResult& result) {
  if (result) return 200;
  switch (result.error()) {
    case InboxError::BadName:
    case InboxError::HashMismatch:
      return 400;
    case InboxError::TooLarge:
      return 413;
    case InboxError::Entombed:
      return 409;
    case InboxError::Io:
      return 500;
  }
  return 500;
}

// The library change is announced in either case, the withdrawal only for a session that was
// claimed.
void emit_withdrawn_and_deleted(const SyncServerServices& services, std::string_view device_id,
                                std::string_view library_session, std::string_view phone_session, bool claimed) {
  library::emit_library_changed(services.emit, library::LibraryChangeKind::Deleted, library_session);
  if (claimed) emit_sync_withdrawn(services.emit, device_id, phone_session);
}

// The order is version gate, then recording the hello and starting the import, then the reply. A
// phone that passes the gate therefore counts as seen, and its import starts, even when the answer
// turns out to be 503, 400 or 500.
RouteAnswer hello_route(const SyncServerServices& services, const SignedRequest& request) {
  const std::string_view body = text_of(request.body);
  const HelloVerdict verdict = check_hello_version(body, request.device_id);
  if (verdict.kind == HelloVerdictKind::Malformed) return {400, {}};
  if (verdict.kind == HelloVerdictKind::Stale) {
    const GateSide side = verdict.side.value_or(GateSide::Phone);
    TAVIK_LOG_WARN(log_target::SERVER, "sync: hello from {} refused, the {} side is out of date", request.device_id,
                   side == GateSide::Desktop ? "Desktop" : "Phone");
    // The two events depend on what record_gate_side returns; the 426 below goes out either way.
    if (record_gate_side(services.profile, request.device_id, side)) {
      emit_sync_gated(services.emit, request.device_id, request.phone.platform, side);
      emit_sync_changed(services.emit);
    }
    return {426, gate_body()};
  }
  (void)record_gate_side(services.profile, request.device_id, std::nullopt);
  record_hello(services.profile, request.device_id, services.clock != nullptr ? *services.clock : system_sync_clock());
  emit_sync_changed(services.emit);
  if (services.routes.start_import) services.routes.start_import(request.device_id);
  if (!services.routes.build_hello_reply) {
    TAVIK_LOG_WARN(log_target::SERVER, "sync: hello from {} not answered: no hello replies in this build",
                   request.device_id);
    return {503, {}};
  }
  auto reply = services.routes.build_hello_reply(
      {.device_id = request.device_id, .phone_ed25519_pub_b64 = request.phone.ed25519_pub_b64, .body = std::string(body)});
  if (!reply) {
    switch (reply.error()) {
      case HelloReplyFailure::Unreadable:
        return {400, {}};
      case HelloReplyFailure::Refused:
        return {426, gate_body()};
      case HelloReplyFailure::Unserialisable:
        // An empty 200 would tell the phone the desktop wants nothing.
        TAVIK_LOG_WARN(log_target::SERVER, "sync: hello reply for {} could not be written", request.device_id);
        return {500, {}};
    }
  }
  TAVIK_LOG_INFO(log_target::SERVER, "sync: hello from {} — wants {}", request.device_id,
                 base::debug_list(reply->wants));
  // The reply builder reports the tombstones it applied; each gets the same events as one sent to
  // /tombstone.
  for (const AppliedHelloTombstone& applied : reply->applied) {
    emit_withdrawn_and_deleted(services, request.device_id, applied.library_session, applied.phone_session,
                               applied.claimed);
  }
  return {200, std::move(reply->body)};
}

RouteAnswer tombstone_route(const SyncServerServices& services, const SignedRequest& request) {
  auto record = read_tombstone_record(text_of(request.body));
  if (!record) return {400, {}};
  const std::filesystem::path root = inbox_root(services.profile);
  const OriginMap origin = origin_session_map(services.routes.sessions_folder);
  // The events need the session as it was before the tombstone, so its library session and its
  // claim are looked up first. The same origin map is then handed to the apply step.
  const std::string library_session = nested_map_get(origin, request.device_id, record->session);
  const bool claimed = is_session_claimed(root, request.device_id, record->session);
  switch (apply_phone_tombstone(root, services.routes.sessions_folder, origin, request.device_id, *record,
                                request.phone.ed25519_pub_b64)) {
    // NotSettled answers 503, a status that leaves room for a retry, while Refused is a 403.
    // Neither emits an event.
    case TombstoneOutcome::NotSettled:
      return {503, {}};
    case TombstoneOutcome::Refused:
      return {403, {}};
    case TombstoneOutcome::Applied:
      emit_withdrawn_and_deleted(services, request.device_id, library_session, record->session, claimed);
      return {200, {}};
  }
  return {500, {}};
}

// A session file; uploaded live captions also get the digest of their
// plaintext beside them, opened with this desktop's identity when it can.
InboxResult store_session_upload(const SyncServerServices& services, const SignedRequest& request,
                                 std::string_view digest) {
  const std::filesystem::path root = inbox_root(services.profile);
  std::optional<IdentityX25519Secret> opening;
  // A failed step here does not fail the upload: without a vault, a readable identity or a usable
  // secret, `opening` stays empty and the file is stored without a plaintext digest.
  if (services.vault != nullptr) {
    if (auto identity = load_sync_identity(services.profile, *services.vault)) {
      if (auto secret = identity_x25519_secret(*identity)) opening = std::move(*secret);
    }
  }
  if (!opening) {
    return store_inbox_session_file(root, request.device_id, *request.session, *request.file, digest, request.body);
  }
  return store_phone_session_file({root, request.device_id, *request.session, std::move(*opening)}, *request.file,
                                  digest, request.body);
}

InboxResult store_file(const SyncServerServices& services, const SignedRequest& request, std::string_view digest) {
  const std::filesystem::path root = inbox_root(services.profile);
  // This test must come first: the body of a streamed upload was stored as it arrived and
  // request.body is empty, so either store below would see zero bytes.
  if (request.upload != nullptr) return request.upload->store(digest);
  if (is_record_target(*request.session, *request.file)) {
    return store_inbox_file(root, request.device_id, *request.session, *request.file, digest, request.body);
  }
  return store_session_upload(services, request, digest);
}

// Precondition: session and file are both set, which upload_route checks before it calls.
std::uint16_t store_upload(const SyncServerServices& services, const SignedRequest& request,
                           std::string_view digest) {
  const std::string& session = *request.session;
  const std::string& file = *request.file;
  const std::filesystem::path root = inbox_root(services.profile);
  if (is_tombstoned(root, session, request.device_id)) return 409;
  const bool record = is_record_target(session, file);
  const InboxResult stored = store_file(services, request, digest);
  if (!stored) return status_of(stored);
  // Import progress is announced for staged session files, not for record targets. Without a
  // callback, or when it yields nothing, received and total keep their defaults.
  if (!record) {
    SyncImportPayload payload;
    payload.device_id = request.device_id;
    payload.device_name = request.phone.display_name.value_or(request.phone.name);
    payload.session = session;
    if (services.routes.staged_progress) {
      if (auto progress = services.routes.staged_progress(request.device_id, session)) {
        payload.received = progress->first;
        payload.total = progress->second;
      }
    }
    emit_sync_import(services.emit, payload);
  }
  // Runs once the store has succeeded, for records and session files alike, so the import can find
  // the new file.
  if (services.routes.start_import) services.routes.start_import(request.device_id);
  return 200;
}

RouteAnswer upload_route(const SyncServerServices& services, const SignedRequest& request) {
  if (!request.session || !request.file) return {400, {}};
  // A body of minutes' arrival may meet a stop here: it is not stored.
  if (server_stopped(request.stop)) return {.status = 500, .body = {}, .ended_early = true};
  // The substr cannot throw, because run_sync_route sends a path here only when it starts with the
  // prefix. "/file/ab12" loses its first six characters and gives "ab12".
  const std::string_view digest = std::string_view(request.path).substr(UPLOAD_PREFIX.size());
  const std::uint16_t status = store_upload(services, request, digest);
  TAVIK_LOG_INFO(log_target::SERVER, "sync: PUT {}/{} from {} → {}", log_excerpt(*request.session),
                 log_excerpt(*request.file), request.device_id, status);
  return {status, {}};
}

// A server without the callback and an id that yields no bytes get the same 404.
RouteAnswer artifact_route(const SyncServerServices& services, const SignedRequest& request) {
  if (!services.routes.read_artifact) return {404, {}};
  const std::string_view id = std::string_view(request.path).substr(ARTIFACT_PREFIX.size());
  auto bytes = services.routes.read_artifact(request.device_id, id);
  if (!bytes) return {404, {}};
  return {200, std::move(*bytes)};
}

}  // namespace

// Each call that returns true writes a warning, so ask where the work really ends, not in a
// polling loop.
bool server_stopped(const std::stop_token& stop) {
  if (!stop.stop_requested()) return false;
  TAVIK_LOG_WARN(log_target::SERVER, "sync: a request's work ended early: {}", "the server stopped");
  return true;
}

// The tests for session and file must stand before is_record_target, which dereferences both. With
// PUT, "/file/ab12" and both headers present, live_transcript.jsonl gives false and its body is
// read whole; another name that is no record target gives true.
bool is_streamed_upload(std::string_view method, std::string_view path, const std::optional<std::string>& session,
                        const std::optional<std::string>& file) {
  return method == "PUT" && path.starts_with(UPLOAD_PREFIX) && session && file && !is_record_target(*session, *file) &&
         *file != LIVE_CAPTIONS_FILE;
}

// /hello and /tombstone match on the whole path, so GET /hello and POST /hello/ both fall through
// to 404. The other two routes match by prefix, and their handlers rely on that when they cut it
// off.
RouteAnswer run_sync_route(const SyncServerServices& services, const SignedRequest& request) {
  const std::string_view path = request.path;
  if (request.method == "GET" && path.starts_with(ARTIFACT_PREFIX)) return artifact_route(services, request);
  if (request.method == "POST" && path == "/hello") return hello_route(services, request);
  if (request.method == "POST" && path == "/tombstone") return tombstone_route(services, request);
  if (request.method == "PUT" && path.starts_with(UPLOAD_PREFIX)) return upload_route(services, request);
  return {404, {}};
}

}  // namespace tavik::sync
