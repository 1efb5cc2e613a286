#pragma once
// The mobile-sync commands on the dispatcher: sync_pairing_begin,
// sync_pairing_cancel, sync_status, sync_unpair and sync_rename_device.
// Every body runs on the task pool (identity loads derive keys from the
// passphrase; reconciling may start or stop the sync listener).

#include <memory>

#include "sync_wiring.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell {

void register_sync_commands(Dispatcher& dispatcher, std::shared_ptr<foundation::AppState> state,
                            std::shared_ptr<SyncLinkParts> parts);

}  // namespace tavik::shell
