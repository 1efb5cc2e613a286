#pragma once
// The import of phone sessions in the running application: the import
// worker with the application's own finishing steps (meeting.opus, the
// transcript's de-duplication, summary and chapters), and the sync
// server's hooks that start it and report a staged session's progress.

#include <functional>
#include <memory>
#include <string_view>

#include "tavik/sync/import/import_worker.h"
#include "tavik/sync/server/sync_routes_hooks.h"

namespace tavik::vault {
class VaultState;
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

struct SyncImportWiring {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  // The finalize pipeline's application, for the de-duplication pass;
  // none leaves that step failing (and the re-render in its place).
  std::shared_ptr<const finalize::FinalizeApp> finalize;
  sync::SyncEmit emit;
  // The built-in model the summaries may run on; may be none.
  std::shared_ptr<assistants::BuiltinModel> builtin;
  // Told the device id after its records changed the library (the
  // Bluetooth peripheral's notice); may be none.
  std::function<void(std::string_view device_id)> notify_phone;
};

std::unique_ptr<sync::SyncImportWorker> make_sync_import_worker(const SyncImportWiring& wiring);

// Fills the routes' start_import and staged_progress hooks.
void wire_import_hooks(sync::SyncRouteHooks& routes, sync::SyncImportWorker& worker, const SyncImportWiring& wiring);

}  // namespace tavik::shell
