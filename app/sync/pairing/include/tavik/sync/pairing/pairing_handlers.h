#pragma once
// The bodies of the two pairing routes of the sync server, POST /pair/start
// and POST /pair. Both hold the pairing lock for their whole run, loading
// and storing the identity inside it, so pairing requests run one at a
// time. A refusal changes nothing, except that a wrong MAC drops its
// handshake (one MAC attempt per handshake); a successful finish stores the
// phone and closes the window (one window pairs one phone).
//
// Thread contract: any thread (the sync server's request tasks); blocking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/sync/pairing/pairing_error.h"
#include "tavik/sync/pairing/pairing_handshake.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {

// The computer's host name, or "unknown-machine", cut to at most 255 bytes
// on a character boundary: the name a phone is told.
std::string pairing_desktop_name();

// The StartReply bytes, or the refusal.
std::expected<std::string, PairingError> handle_pair_start(PairingState& state, const std::filesystem::path& profile,
                                                           vault::VaultState& vault, std::int64_t now,
                                                           std::string_view body,
                                                           ClientCertificate client_certificate);

struct PairFinishReply {
  std::string body;            // the PairReply bytes
  std::string signature_b64;   // for the X-Tavik-Signature header
};

// The signed PairReply, or the refusal. `session_header` and `mac_header`
// are the raw values of X-Tavik-Pair-Session and X-Tavik-Pair-Mac.
std::expected<PairFinishReply, PairingError> handle_pair_finish(PairingState& state,
                                                                const std::filesystem::path& profile,
                                                                vault::VaultState& vault, std::int64_t now,
                                                                std::string_view body, std::string_view session_header,
                                                                std::string_view mac_header,
                                                                ClientCertificate client_certificate);

}  // namespace tavik::sync
