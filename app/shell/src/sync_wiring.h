#pragma once
// The device link's parts the running application holds: the pairing state,
// the end of pairing windows and the sync server. A lock of the vault
// forgets the open pairing window and the cached sync identity (both lock
// hooks are added here). The pairing commands use these parts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik/sync/pairing/pairing_expiry.h"
#include "tavik/sync/import/import_worker.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/server/sync_server.h"

namespace tavik::vault {
class VaultState;
}
namespace tavik::sync {
class PeripheralHandle;
}
namespace tavik::foundation {
class AppState;
}
namespace tavik::finalize {
struct FinalizeApp;
}

namespace tavik::assistants {
class BuiltinModel;
}

namespace tavik::shell {

struct SyncLinkParts {
  std::shared_ptr<sync::PairingState> pairing = std::make_shared<sync::PairingState>();
  // Ends windows 601 s after they open; its thread stops with the parts.
  std::unique_ptr<sync::PairingExpiry> expiry;
  // Listens while the vault is open, a content key is held and a phone is
  // paired or a window is open; stopped before the parts above go.
  std::shared_ptr<vault::VaultState> vault;
  // Imports what phones upload; its thread is joined when the parts go,
  // after the server that starts it.
  std::unique_ptr<sync::SyncImportWorker> import_worker;
  std::unique_ptr<sync::SyncServerHandle> server;
  // The link's wall clock (none: the system's), the pairing host (none:
  // the one the interfaces give), the mDNS advertisement of an open window
  // and the Bluetooth peripheral's state text ("on", "off", "unsupported").
  const sync::SyncClock* clock = nullptr;
  std::function<std::optional<std::string>()> host_address;
  std::function<sync::AppResult<void>()> start_advert;
  std::function<std::string()> bluetooth_state;
  // The Bluetooth LE peripheral that hands paired phones the address; it
  // follows the vault at every reconcile. None: no Bluetooth.
  std::shared_ptr<sync::PeripheralHandle> peripheral;
  std::filesystem::path profile;

  // What the vault's hook and the window's expiry call: the peripheral
  // first (started while the vault is open, stopped when it locks), a pass
  // of the import worker while it is open, then the listener.
  sync::SyncServeState reconcile_server();
};

struct SyncServerWiring {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  sync::SyncEmit emit;
  std::function<void(std::function<void()>)> spawn_blocking;
  // For the finishing of imported phone sessions; may be none.
  std::shared_ptr<const finalize::FinalizeApp> finalize;
  // The built-in model their summaries may run on; may be none.
  std::shared_ptr<assistants::BuiltinModel> builtin;
  std::uint16_t port = sync::SYNC_PORT;  // tests: 0, any free port
  // The Bluetooth peripheral's platform; none: BlueZ on the system bus.
  std::shared_ptr<sync::PeripheralHandle> peripheral;
};

// The sync server on the parts, on port 7845 of every address, with the
// import worker its uploads start; nothing listens until the first
// reconcile.
void wire_sync_server(SyncLinkParts& parts, SyncServerWiring wiring);

// The parts, with the vault's lock hooks added when there is a vault.
// `reconcile_sync_server` runs after a window has expired (the vault's
// hook; empty until the sync server exists).
// `clock` none: the system's.
std::shared_ptr<SyncLinkParts> wire_sync_link(vault::VaultState* vault, std::function<void()> reconcile_sync_server,
                                              const sync::SyncClock* clock = nullptr);

// Deleting a library session that came from a phone leaves the desktop's
// signed tombstone for it in the sync inbox (the library's deletion hook).
void wire_desktop_tombstones(std::shared_ptr<foundation::AppState> state, std::shared_ptr<vault::VaultState> vault);

}  // namespace tavik::shell
