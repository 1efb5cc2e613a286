#pragma once
// One request of the sync server, away from the network: which route it
// is, what may be refused before its body is read (pairing window, signed
// headers, paired device and certificate), and the answer once the body is
// in. Everything here blocks (identity loads, file work) and runs on a
// request worker, never on the network thread.
//
// Answers to authenticated requests are signed over the status, the path,
// the nonce and the body digest; refusals of authentication are not, and
// say nothing of which check failed.
//
// Thread contract: any thread; blocking.

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "tavik/sync/pairing/pairing_handshake.h"
#include "tavik/sync/server/sync_server.h"
#include "tavik/sync/sync_identity.h"

namespace tavik::sync {

// The method, the path as received without its query, and the seven
// headers of the protocol, each present only when its (first) value is
// visible ASCII, spaces and tabs.
struct SyncRequestHead {
  std::string method;
  std::string path;
  std::optional<std::string> device;
  std::optional<std::string> nonce;
  std::optional<std::string> signature;
  std::optional<std::string> pair_mac;
  std::optional<std::string> pair_session;
  std::optional<std::string> session;
  std::optional<std::string> file;
};

struct SyncAnswer {
  std::uint16_t status = 500;
  std::string body;
  // The X-Tavik-Signature header, when the answer carries one (possibly
  // empty: a signed answer whose identity could not be loaded).
  std::optional<std::string> signature;
  bool operator==(const SyncAnswer&) const = default;
};

enum class SyncRoute : std::uint8_t { PairStart, Pair, Signed };

struct RequestAdmission {
  SyncRoute route = SyncRoute::Signed;
  // Set when the request is answered without reading its body.
  std::optional<SyncAnswer> answer;
  std::uint64_t body_limit = 0;
  // Pairing bodies must arrive whole within the pairing deadline.
  bool whole_body_deadline = false;
  std::optional<PairedPhone> phone;
};

// The target's path: everything before "?", "/" when that is empty.
std::string request_path_of(std::string_view target);
// Visible ASCII, space and tab only.
bool is_header_text(std::string_view value);

// The first paired phone with that device id whose pinned certificate is
// the one presented; none without a certificate.
std::optional<PairedPhone> find_paired_device(const std::vector<PairedPhone>& paired, ClientCertificate certificate,
                                              std::string_view device_id);

RequestAdmission admit_sync_request(const SyncServerServices& services, const SyncRequestHead& head,
                                    ClientCertificate certificate);

// The answer of an admitted request whose body was read whole. Once `stop`
// is requested (the server stopped) the work stores nothing more and ends
// with 500.
SyncAnswer answer_sync_request(const SyncServerServices& services, const SyncRequestHead& head,
                               ClientCertificate certificate, const RequestAdmission& admission,
                               std::span<const std::uint8_t> body, std::stop_token stop = {});

class SessionFileUpload;

// The same for a staged session file stored as its body arrived (see
// is_streamed_upload), every part taken: its digest stands for the body in
// the signature, and the route stores it only once every check passed.
SyncAnswer answer_streamed_upload(const SyncServerServices& services, const SyncRequestHead& head,
                                  ClientCertificate certificate, const RequestAdmission& admission,
                                  SessionFileUpload& upload, std::stop_token stop = {});

// Whether the connection may carry another request after this answer, the
// one place that decides it: only after a signed answer to a paired device
// whose body was read, or a pairing step that went through. An answer made
// at admission (before the body was read) never keeps it. Every refusal an
// unpaired client can earn (failed authentication, a closed pairing window,
// a refused pairing step) gives its connection up, so such clients cannot
// hold the server's connections.
bool keeps_connection(const RequestAdmission& admission, const SyncAnswer& answer);

// The answer when the body could not be read (413, 408, 400, 503): signed
// for an authenticated request, plain for pairing.
SyncAnswer body_failure_answer(const SyncServerServices& services, const SyncRequestHead& head,
                               const RequestAdmission& admission, std::uint16_t status);

// Signs status, path, nonce and body with the desktop's key; an empty
// signature when the identity cannot be loaded.
SyncAnswer respond_signed_json(const SyncServerServices& services, std::string_view path, std::string_view nonce,
                               std::uint16_t status, std::string body);

// The first 32 characters of a text in the log's quoted form.
std::string log_excerpt(std::string_view text);

}  // namespace tavik::sync
