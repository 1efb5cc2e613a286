#include "tavik/sync/pairing/pairing_handlers.h"

#include <algorithm>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/crypto/random.h"
#include "tavik/platform/host_name.h"
#include "tavik/sync/inbox/device_inbox.h"
#include "tavik/sync/pairing/pairing_link.h"
#include "tavik/sync/pairing_records.h"
#include "tavik/sync/server/version_gate.h"
#include "tavik/sync/sync_port.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

namespace {

// The refusal of a window that is not open: none or expired.
std::optional<PairingError> window_refusal(PairingPhase phase) {
  if (phase == PairingPhase::None) return PairingError::Closed;
  if (phase == PairingPhase::Expired) return PairingError::Expired;
  return std::nullopt;
}

}  // namespace

std::string pairing_desktop_name() { return pairing_name(platform::host_name().value_or("unknown-machine")); }

std::expected<std::string, PairingError> handle_pair_start(PairingState& state, const std::filesystem::path& profile,
                                                           vault::VaultState& vault, std::int64_t now,
                                                           std::string_view body,
                                                           ClientCertificate client_certificate) {
  auto access = state.lock();
  if (auto refusal = window_refusal(access.phase)) return std::unexpected(*refusal);
  const auto identity = load_sync_identity(profile, vault);
  if (!identity) return std::unexpected(PairingError::Internal);
  const std::string name = pairing_desktop_name();
  HandshakeRandom random;
  crypto::random_bytes(random.bytes());
  return pair_v2_handshake(*identity, *access.window, now, body, client_certificate, name, sync_port(), random);
}

std::expected<PairFinishReply, PairingError> handle_pair_finish(PairingState& state,
                                                                const std::filesystem::path& profile,
                                                                vault::VaultState& vault, std::int64_t now,
                                                                std::string_view body, std::string_view session_header,
                                                                std::string_view mac_header,
                                                                ClientCertificate client_certificate) {
  auto access = state.lock();
  auto identity = load_sync_identity(profile, vault);
  if (!identity) return std::unexpected(PairingError::Internal);
  if (auto refusal = window_refusal(access.phase)) return std::unexpected(*refusal);
  PairingWindow& window = *access.window;

  crypto::Key32 pairing_key = TRY(pair_v2_finish(window, now, session_header, body, client_certificate));
  const std::string name = pairing_desktop_name();
  auto link = pair_v1(*identity, pairing_key, now, body, mac_header, name, sync_port());
  pairing_key.wipe();
  if (!link) {
    if (link.error() == PairingError::BadMac) remove_pending_handshake(window.pending, session_header);
    return std::unexpected(link.error());
  }
  PairedPhone& phone = link->phone;

  auto& paired = identity->paired;
  const auto same_id = [&](const PairedPhone& other) { return other.device_id == phone.device_id; };
  const auto earlier = std::ranges::find_if(paired, same_id);
  if (earlier != paired.end() && earlier->ed25519_pub_b64 != phone.ed25519_pub_b64) {
    TAVIK_LOG_WARN(log_target::SYNC, "sync: {} is paired here under another key; it stays until it is unpaired",
                   phone.device_id);
    return std::unexpected(PairingError::DeviceIdTaken);
  }

  // A phone that pairs (again) starts without refusals or a gate side.
  clear_refusals(inbox_root(profile), phone.device_id);
  record_gate_side(profile, phone.device_id, std::nullopt);

  const bool again = earlier != paired.end();
  if (again) phone.display_name = earlier->display_name;
  std::erase_if(paired, same_id);
  paired.push_back(phone);
  if (!save_sync_identity(profile, vault, *identity)) return std::unexpected(PairingError::Internal);

  access.release(PairingPhase::None);
  TAVIK_LOG_INFO(log_target::SYNC, "sync: paired {}{}", phone.device_id, again ? " again" : "");
  return PairFinishReply{std::move(link->reply), std::move(link->signature_b64)};
}

}  // namespace tavik::sync
