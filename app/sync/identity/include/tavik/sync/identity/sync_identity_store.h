#pragma once
// This desktop's sync identity on disk: one file in the profile,
// "sync.<machine id>.vault.json", an envelope sealed with the vault
// passphrase around the compact JSON of the SyncIdentity. It is minted on
// first use, replaced when written under an older schema, and rewritten
// whenever the paired phones change. Every reader goes through
// load_sync_identity, every writer through save_sync_identity.
//
// An identity is minted only where nothing exists at its path: a folder, a
// link or an entry that cannot be examined there is a Config error and
// stays as it is, so a passing fault never replaces the identity and with
// it every paired phone.
//
// Process-wide state: one lock serialises loads and saves (so two first
// loads mint one identity), and a cache holds the identity last read from
// or stored to a path, with the replay guard's vouch key derived from it.
// A cached identity is served at once, without that lock, while the vault
// is unlocked, and never while it is locked. Lock order: the identity
// lock, then the vault's passphrase lock, then the cache.
//
// Thread contract: any thread but the UI thread (a miss runs the
// passphrase key derivation; minting also makes a P-256 key).

#include <expected>
#include <filesystem>

#include "tavik/crypto/secret.h"
#include "tavik/foundation/app_error.h"
#include "tavik/sync/sync_identity.h"
#include "tavik/vault/secret_text.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {

using foundation::AppError;
template <class T>
using AppResult = std::expected<T, AppError>;

// The schema this version writes; 0 and 1 are replaced, above 2 refused.
inline constexpr std::uint32_t SYNC_IDENTITY_SCHEMA = 2;

// The profile's identity file: "sync.<machine id>.vault.json".
std::filesystem::path identity_path(const std::filesystem::path& profile);
// The sync inbox folder, "sync.<machine id>.inbox"; nothing is created.
std::filesystem::path inbox_root(const std::filesystem::path& profile);

// A copy of the vault passphrase: VaultLocked while the vault is locked,
// Config "vault passphrase not available" when it is open without one.
AppResult<vault::SecretText> vault_passphrase(vault::VaultState& vault);

// The identity: from the cache, else from the file, else newly minted and
// written. Errors leave the file as it was.
AppResult<SyncIdentity> load_sync_identity(const std::filesystem::path& profile, vault::VaultState& vault);

// Seals and writes the whole record (a copy from load_sync_identity with
// its phones changed) and caches it. A failure leaves file and cache as
// they were. The replay guard's memory is never lowered: what is written
// is the larger of the copy's and the stored record's, so a copy loaded
// before the guard last wrote cannot take back what it remembered.
AppResult<void> save_sync_identity(const std::filesystem::path& profile, vault::VaultState& vault,
                                   const SyncIdentity& identity);

// Raises the stored identity's replay memory to at least `memory` and
// seals it, in one step under the identity lock; nothing is written when
// it already holds that much. Config when no identity is stored: one is
// never minted for this.
AppResult<void> remember_replay_memory(const std::filesystem::path& profile, vault::VaultState& vault,
                                       const ReplayMemory& memory);

// The replay guard's vouch key (replay_vouch_key of identity_keys.h) of
// the identity load_sync_identity gives, derived once while it is cached:
// VaultLocked while the vault is locked, Config for an identity whose seed
// does not decode.
AppResult<crypto::Key32> replay_vouch_key(const std::filesystem::path& profile, vault::VaultState& vault);

// Forgets the cached identity and its vouch key: when the vault closes or
// its files are rewritten outside this store.
void invalidate_identity_cache();

}  // namespace tavik::sync
