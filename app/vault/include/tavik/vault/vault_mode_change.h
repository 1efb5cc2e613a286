#pragma once
// Changing how the vault opens: a machine-mode vault at creation, the
// switch between passphrase mode and machine mode, a new passphrase, and
// the unlock of a machine-mode vault at start-up.
//
// A change re-seals every file sealed under the old passphrase
// (keys.vault.json, the content-key files, this device's sync identity)
// and commits through the journal of vault_change_journal.h, so a crash at
// any point leaves a vault that opens with the secret its mode marker
// names. Changes and saves of the held content share one lock.
//
// Thread contract: any thread but the UI thread (each seal and open runs
// the passphrase key derivation). The VaultState locks are taken one at a
// time; the vault write lock is held across the whole change.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_state.h"
#include "tavik/vault/vault_files.h"

namespace tavik::vault {

// Where the machine passphrase comes from: the installation's machine id,
// read from `id_files` (the system's files when empty). Tests point it at
// files of their own.
struct MachineKeySource {
  std::vector<std::filesystem::path> id_files;
};

// The machine passphrase of this computer; empty when no id can be read.
SecretText current_machine_passphrase(const MachineKeySource& machine);

// Switches to machine mode (`next` absent) or to passphrase mode with
// `next`. A passphrase-mode vault needs its current passphrase; a
// machine-mode vault switches without one. Answers the new mode.
AppResult<std::string> switch_vault_mode(foundation::AppState& app, VaultState& vault,
                                         const std::optional<std::string>& current,
                                         const std::optional<std::string>& next, const MachineKeySource& machine);

// Re-seals under a new passphrase, whether the vault is unlocked or not;
// the mode marker stays. A locked vault stays locked.
AppResult<void> change_vault_passphrase(foundation::AppState& app, VaultState& vault, std::string_view old_passphrase,
                                        std::string_view new_passphrase, const MachineKeySource& machine);

// Creates a vault sealed with the machine passphrase and holds it open.
AppResult<void> init_vault_machine_mode(foundation::AppState& app, VaultState& vault, const MachineKeySource& machine);

// At start-up: unlocks a vault whose marker says "machine" with the
// machine passphrase, records this computer as its owner and tidies an
// old two-line marker. False when the vault is not in machine mode or no
// machine id can be read.
AppResult<bool> auto_unlock_machine_vault(foundation::AppState& app, VaultState& vault,
                                          const MachineKeySource& machine);

// This device's sync identity file re-sealed in memory from the old to the
// new passphrase; nothing when the profile has none.
AppResult<std::optional<std::string>> reseal_sync_identity(const Path& profile, std::string_view old_passphrase,
                                                           std::string_view new_passphrase);

}  // namespace tavik::vault
