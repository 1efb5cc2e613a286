#pragma once
// Fills the sync routes' hello reply and artifact reader with the
// exchange of this library: each request loads the sync identity and the
// vault's voices record, answers, and serialises the reply.
//
// Thread contract: the installed hooks run on the server's request
// workers; the vault state must outlive them.

#include <filesystem>

#include "tavik/sync/exchange/hello_reply.h"
#include "tavik/sync/server/sync_routes_hooks.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::sync {

// `import_side` carries the sync import's operations for the hello (their
// other members are ignored); `hooks.sessions_folder` must be set first.
void install_exchange_hooks(SyncRouteHooks& hooks, const std::filesystem::path& profile, vault::VaultState& vault,
                            const HelloContext& import_side = {});

}  // namespace tavik::sync
