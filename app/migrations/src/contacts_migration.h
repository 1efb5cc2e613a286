#pragma once
// Gives every enrolled voice without a contact one (found by address, else
// by name, else created), links the voices, rewrites the key vault, then
// links the speaker labels of every session to the matching contacts.
//
// The contacts are found or created and stored in one read-change-write
// under the contacts lock before the vault is written, so a stored voice
// never names a contact that contacts.json lacks, and a contact another
// thread saves meanwhile is not overwritten; a rerun after a failure finds
// the stored contacts again instead of making doubles. The contacts lock
// and the vault's keys lock are never held together. Labels change
// through update_manifest, on the manifest as it is on disk.
//
// Thread contract: any thread (the runner's).

#include <expected>
#include <filesystem>

#include "tavik/foundation/app_error.h"
#include "tavik/vault/vault_state.h"

namespace tavik::migrations {

// Errors: VaultLocked, the contacts store's, and the vault write's.
std::expected<void, foundation::AppError> migrate_contacts_from_voiceprints(const std::filesystem::path& profile,
                                                                           vault::VaultState& vault);

}  // namespace tavik::migrations
