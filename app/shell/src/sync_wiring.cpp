#include "sync_wiring.h"

#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/sync_clock.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

std::shared_ptr<SyncLinkParts> wire_sync_link(vault::VaultState* vault, std::function<void()> reconcile_sync_server) {
  auto parts = std::make_shared<SyncLinkParts>();
  parts->expiry = std::make_unique<sync::PairingExpiry>(*parts->pairing, sync::system_sync_clock(),
                                                        std::move(reconcile_sync_server));
  if (vault != nullptr) {
    // A locked vault shows no pairing code and serves no identity.
    vault->add_lock_hook([pairing = parts->pairing] { sync::cancel_pairing(*pairing); });
    vault->add_lock_hook([] { sync::invalidate_identity_cache(); });
  }
  return parts;
}

}  // namespace tavik::shell
