#include "tavik/sync/pairing/pairing_code.h"
#include "tavik/sync/pairing/sync_commands.h"
#include "tavik/sync/sync_port.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

AppResult<void> start_pairing_advert(PairingState& state, const std::filesystem::path& profile,
                                     vault::VaultState& vault, const AdvertOptions& options) {
  auto identity = load_sync_identity(profile, vault);
  if (!identity) return std::unexpected(identity.error());
  PairingCode code;
  std::string host;
  {
    auto access = state.lock();
    if (access.phase != PairingPhase::Open) return {};
    code = access.window->code;
    host = access.window->host;
  }
  // The daemon and the name lookup are asked with the lock released; the
  // code tells afterwards whether the window is still the one advertised.
  auto advert = run_pairing_advert(identity->device_id, pairing_tag(code), host, sync_port(), options);
  if (!advert) return std::unexpected(AppError::io(advert.error()));
  auto access = state.lock();
  if (access.phase != PairingPhase::Open || !(access.window->code == code)) return {};
  access.window->advert = std::move(*advert);
  return {};
}

}  // namespace tavik::sync
