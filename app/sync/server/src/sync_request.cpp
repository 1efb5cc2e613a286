/*
 * Decides who may talk to the sync server and turns a request into its answer, leaving the socket
 * work to the caller. A request passes admit_sync_request on its head alone, then, once its body
 * is in, answer_sync_request or answer_streamed_upload with that same admission. Pairing requests
 * go to the pairing handlers; the rest share one path that checks signature, nonce and pairing
 * before the route runs. The paired devices live in the stored identity, which is reloaded at each
 * stage instead of being cached. Whether an answer carries a signature also decides if the
 * connection is kept.
 */
#include "sync_request.h"

#include <algorithm>

#include "sync_routes.h"
#include "tavik/base/base64.h"
#include "tavik/base/debug_text.h"
#include "tavik/foundation/app_error.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/identity/request_signing.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/pairing/pairing_handlers.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/session_file_upload.h"
#include "tavik/sync/server/sync_events.h"
#include "tavik/sync/sync_clock.h"

namespace tavik::sync {

namespace {

constexpr std::size_t LOG_EXCERPT_CHARS = 32;

// Falls back to the system clock when the services bring none, so callers need no null check.
const SyncClock& clock_of(const SyncServerServices& services) {
  return services.clock != nullptr ? *services.clock : system_sync_clock();
}

// An answer with no signature at all, which on the signed route makes keeps_connection close the
// connection.
SyncAnswer plain(std::uint16_t status, std::string body = {}) { return {.status = status, .body = std::move(body), .signature = std::nullopt}; }

SyncAnswer pairing_refusal(PairingError error) {
  return plain(pairing_error_status(error), pairing_error_body(error));
}

// Picks the limit by path alone, before the signature can be checked. A path that is neither of
// the two small ones gets the upload limit.
std::uint64_t signed_body_limit(const SyncServerLimits& limits, std::string_view path) {
  // Whole paths, byte for byte: "/hello/" or "/Hello" is an upload-sized
  // request that ends in 404.
  if (path == "/tombstone") return limits.tombstone_body_limit;
  if (path == "/hello") return limits.hello_body_limit;
  return limits.upload_body_limit;
}

// Loads anew on each call, so a device paired or unpaired between two calls is seen by the second.
// A missing vault comes back as an error, which callers turn into a 500 or an unsigned body.
AppResult<SyncIdentity> load_identity(const SyncServerServices& services) {
  if (services.vault == nullptr) {
    return std::unexpected(foundation::AppError::config("sync: no vault"));
  }
  return load_sync_identity(services.profile, *services.vault);
}

// An authenticated request once its body is in (whole in `body`, or as
// `upload`), from the signature check to the signed answer of its route.
SyncAnswer answer_signed(const SyncServerServices& services, const SyncRequestHead& head,
                         ClientCertificate certificate, const RequestAdmission& admission,
                         std::span<const std::uint8_t> body, std::string_view body_digest, SessionFileUpload* upload,
                         std::stop_token stop) {
  // The signature before the nonce, so a forged request cannot use up the
  // nonce of a genuine one.
  const std::string text = request_signing_text_of_digest(head.method, head.path, *head.device, *head.nonce, body_digest);
  // admission.phone and the three header values are dereferenced unchecked here:
  // admit_sync_request has refused requests lacking one of them, and both callers return that
  // refusal first.
  if (!verify_request_signature(admission.phone->ed25519_pub_b64, *head.signature,
                                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
    return plain(401);
  }
  if (services.vault == nullptr) return plain(500);
  // The pairing time goes along with the device id, so the guard can tell one pairing of a device
  // from a later one.
  const NonceSender sender{.device_id = *head.device, .paired_at_unix = admission.phone->paired_at_unix};
  switch (check_and_record_nonce(services.profile, *services.vault, sender, *head.nonce, clock_of(services))) {
    case NonceVerdict::Recorded:
      break;
    case NonceVerdict::NowPairAgain:
      // Mobile Sync lists the phone as one to pair again.
      emit_sync_changed(services.emit);
      return plain(401);
    case NonceVerdict::Refused:
      return plain(401);
  }

  // The body may have taken minutes to arrive: a device unpaired meanwhile
  // stores nothing.
  auto identity = load_identity(services);
  if (!identity) return plain(500);
  auto phone = find_paired_device(identity->paired, certificate, *head.device);
  if (!phone) return plain(401);
  // Last look at the stop token before the route can store something; the token also travels in
  // the request for the route's own use.
  if (server_stopped(stop)) return plain(500);

  SignedRequest request{.method = head.method,
                        .path = head.path,
                        .device_id = *head.device,
                        .nonce = *head.nonce,
                        .session = head.session,
                        .file = head.file,
                        .body = body,
                        .upload = upload,
                        .identity = std::move(*identity),
                        .phone = std::move(*phone),
                        .stop = std::move(stop)};
  RouteAnswer routed = run_sync_route(services, request);
  // A route that ended early gets an unsigned 500, so its connection closes too.
  if (routed.ended_early) return plain(500);
  return respond_signed_json(services, head.path, *head.nonce, routed.status, std::move(routed.body));
}

}  // namespace

// Cuts the query off: "/hello?x=1" gives "/hello", and "?x=1" gives "/". Without a '?', find
// returns npos and substr keeps the whole target.
std::string request_path_of(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  return path.empty() ? std::string("/") : std::string(path);
}

// Accepts tab and printable ASCII, 0x20 to 0x7e. Line breaks, NUL, DEL and UTF-8 bytes above 0x7f
// fail; an empty value passes.
bool is_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

// Id and certificate must match in the same entry, the certificate byte for byte. An entry whose
// stored certificate doesn't decode or differs is passed over and the search goes on. Returns a
// copy, so the result outlives the list.
std::optional<PairedPhone> find_paired_device(const std::vector<PairedPhone>& paired, ClientCertificate certificate,
                                              std::string_view device_id) {
  if (!certificate) return std::nullopt;
  for (const PairedPhone& phone : paired) {
    if (phone.device_id != device_id) continue;
    auto pinned = base::base64_decode(phone.tls_cert_der_b64);
    if (pinned && std::ranges::equal(*pinned, *certificate)) return phone;
  }
  return std::nullopt;
}

// Judges a request before its body is read. A set `answer` is a refusal to send as it stands;
// otherwise route and body_limit tell the caller how to take the body in, and on the signed route
// `phone` is set. The signature itself can't be checked yet, since it covers the body's digest.
RequestAdmission admit_sync_request(const SyncServerServices& services, const SyncRequestHead& head,
                                    ClientCertificate certificate) {
  RequestAdmission admission;
  // Another method on these paths, such as GET /pair, counts as a signed request and needs the
  // device headers.
  const bool pairing = head.method == "POST" && (head.path == "/pair" || head.path == "/pair/start");
  if (pairing) {
    admission.route = head.path == "/pair" ? SyncRoute::Pair : SyncRoute::PairStart;
    admission.body_limit = services.limits.pairing_body_limit;
    admission.whole_body_deadline = true;
    const std::int64_t now = clock_of(services).now_unix();
    if (services.pairing == nullptr || !pairing_window_open(*services.pairing, now)) {
      // A window that exists but is no longer open reports Expired; no window, or no pairing
      // service, reports Closed.
      const bool exists = services.pairing != nullptr && pairing_window_state(*services.pairing);
      admission.answer = pairing_refusal(exists ? PairingError::Expired : PairingError::Closed);
    }
    return admission;
  }
  admission.route = SyncRoute::Signed;
  // Checked before the identity is loaded, so a request without these headers costs no vault
  // access.
  if (!head.device || !head.nonce || !head.signature) {
    admission.answer = plain(401);
    return admission;
  }
  auto identity = load_identity(services);
  if (!identity) {
    admission.answer = plain(500);
    return admission;
  }
  admission.phone = find_paired_device(identity->paired, certificate, *head.device);
  if (!admission.phone) {
    admission.answer = plain(401);
    return admission;
  }
  admission.body_limit = signed_body_limit(services.limits, head.path);
  return admission;
}

// Signs status, path, the request's nonce and the body together, which ties the answer to its
// request.
SyncAnswer respond_signed_json(const SyncServerServices& services, std::string_view path, std::string_view nonce,
                               std::uint16_t status, std::string body) {
  SyncAnswer answer = plain(status, std::move(body));
  // Set before the steps that can fail. If the identity or key can't be had, the answer goes out
  // with an empty signature, which still counts as present in keeps_connection.
  answer.signature = std::string();
  auto identity = load_identity(services);
  if (!identity) return answer;
  auto key = signing_key(*identity);
  if (!key) return answer;
  const std::string text = response_signing_text(
      status, path, nonce, std::span(reinterpret_cast<const std::uint8_t*>(answer.body.data()), answer.body.size()));
  answer.signature = sign_b64(*key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return answer;
}

// Answers a request whose body could not be taken in. No signature check has run by then, and a
// missing nonce is signed as empty text.
SyncAnswer body_failure_answer(const SyncServerServices& services, const SyncRequestHead& head,
                               const RequestAdmission& admission, std::uint16_t status) {
  if (admission.route != SyncRoute::Signed) return plain(status);
  return respond_signed_json(services, head.path, head.nonce.value_or(""), status, {});
}

bool keeps_connection(const RequestAdmission& admission, const SyncAnswer& answer) {
  // An answer made before the body was read is a refusal, and any body of
  // it is still on the wire where a next request would begin.
  if (admission.answer) return false;
  // Every answer to an authenticated request is signed; no refusal of
  // authentication is.
  if (admission.route == SyncRoute::Signed) return answer.signature.has_value();
  // Pairing answers go by status instead: a refused pairing attempt ends its connection.
  return answer.status == 200;
}

// For bodies held whole in memory. Pairing checks its window again through the handlers with a
// fresh time, as the body arrived after admission.
SyncAnswer answer_sync_request(const SyncServerServices& services, const SyncRequestHead& head,
                               ClientCertificate certificate, const RequestAdmission& admission,
                               std::span<const std::uint8_t> body, std::stop_token stop) {
  if (admission.answer) return *admission.answer;
  const std::string_view body_text(reinterpret_cast<const char*>(body.data()), body.size());
  if (admission.route == SyncRoute::PairStart || admission.route == SyncRoute::Pair) {
    if (services.vault == nullptr || services.pairing == nullptr) return pairing_refusal(PairingError::Internal);
    const std::int64_t now = clock_of(services).now_unix();
    if (admission.route == SyncRoute::PairStart) {
      auto reply = handle_pair_start(*services.pairing, services.profile, *services.vault, now, body_text, certificate);
      if (!reply) return pairing_refusal(reply.error());
      return plain(200, std::move(*reply));
    }
    // Only the finishing step carries these two headers; /pair/start is answered above without
    // them.
    if (!head.pair_mac || !head.pair_session) return pairing_refusal(PairingError::Malformed);
    auto reply = handle_pair_finish(*services.pairing, services.profile, *services.vault, now, body_text,
                                    *head.pair_session, *head.pair_mac, certificate);
    if (!reply) return pairing_refusal(reply.error());
    // Sent only after the handler succeeded, so listeners are not told of a failed attempt.
    emit_sync_changed(services.emit);
    SyncAnswer answer = plain(200, std::move(reply->body));
    answer.signature = std::move(reply->signature_b64);
    return answer;
  }

  return answer_signed(services, head, certificate, admission, body, content_digest(body), nullptr, std::move(stop));
}

// The counterpart for a body already streamed into `upload`. finish() must come first because its
// digest stands in for the body in the signature check; the body span stays empty and the route
// reads from `upload`.
SyncAnswer answer_streamed_upload(const SyncServerServices& services, const SyncRequestHead& head,
                                  ClientCertificate certificate, const RequestAdmission& admission,
                                  SessionFileUpload& upload, std::stop_token stop) {
  if (admission.answer) return *admission.answer;
  const std::string digest = upload.finish();
  return answer_signed(services, head, certificate, admission, {}, digest, &upload, std::move(stop));
}

// Cuts by UTF-8 characters, not bytes, so no character is split: the inner loop takes in the
// continuation bytes (10xxxxxx) after a lead byte. Forty two-byte letters are cut to 32 of them,
// 64 bytes. The result is quoted for the log.
std::string log_excerpt(std::string_view text) {
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < text.size() && chars < LOG_EXCERPT_CHARS) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return base::debug_quote(text.substr(0, end));
}

}  // namespace tavik::sync
