/*
 * Keeps the sync identity as a passphrase-sealed file in the profile, with the last one used held
 * in memory. A load goes from the cache to the file, and mints only when nothing is there or the
 * stored schema is older. Writes go through store_identity, which updates the cache after the
 * file. Loads that miss the cache, saves and raises of the replay memory run one at a time under
 * identity_lock; the cache has its own mutex, taken briefly and, where both are held, after
 * identity_lock.
 */
#include "tavik/sync/identity/sync_identity_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "identity_mint.h"
#include "tavik/sync/identity/identity_keys.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"

namespace tavik::sync {

namespace {

using Path = std::filesystem::path;

// Not recursive: load_sync_identity, save_sync_identity and remember_replay_memory take it
// themselves, so code that holds it must not call them. It spans the whole read, merge and write,
// so two writers cannot both start from the same stored replay memory and drop the other's raise.
std::mutex& identity_lock() {
  static std::mutex lock;
  return lock;
}

struct CachedIdentity {
  Path path;
  SyncIdentity identity;
  // Derived once while the identity is cached, and forgotten with it.
  std::optional<crypto::Key32> vouch_key;
};

// There is room for one entry: caching the identity of another path displaces this one, and
// lookups for the first path miss until it is loaded again.
struct IdentityCache {
  std::mutex mutex;
  std::optional<CachedIdentity> entry;
};

IdentityCache& identity_cache() {
  static IdentityCache cache;
  return cache;
}

std::optional<SyncIdentity> cached_identity(const Path& path) {
  IdentityCache& cache = identity_cache();
  std::lock_guard lock(cache.mutex);
  // Paths compare component by component.
  if (cache.entry && cache.entry->path == path) return cache.entry->identity;
  return std::nullopt;
}

std::optional<crypto::Key32> cached_vouch_key(const Path& path) {
  IdentityCache& cache = identity_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.entry && cache.entry->path == path) return cache.entry->vouch_key;
  return std::nullopt;
}

void cache_identity(const Path& path, const SyncIdentity& identity) {
  std::optional<crypto::Key32> key;
  // Derived before the cache's mutex is taken, so readers do not wait for it. If it fails, the
  // identity is cached without a key, and replay_vouch_key for the profile derives again and
  // returns the error.
  if (auto derived = replay_vouch_key(identity)) key = *derived;
  IdentityCache& cache = identity_cache();
  std::lock_guard lock(cache.mutex);
  cache.entry.emplace(CachedIdentity{.path = path, .identity = identity, .vouch_key = std::move(key)});
}

// Seals and writes the record, then caches it. Only a successful write
// changes file or cache.
AppResult<void> store_identity(const Path& path, const SyncIdentity& identity, std::string_view passphrase) {
  auto text = json::write(identity, json::Style::Compact);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  const crypto::SecretBytes plaintext(text->begin(), text->end());
  // The string holds the unsealed identity. It is wiped as soon as the copy in SecretBytes exists,
  // so the error returns below cannot leave it behind.
  crypto::secure_zero(text->data(), text->size());

  auto sealed = vault::seal_with_passphrase(plaintext, passphrase);
  if (!sealed) {
    return std::unexpected(
        AppError::config(fmt::format("sync identity: {}", vault::display_vault_error(sealed.error()))));
  }
  auto envelope = vault::serialize_vault_envelope(*sealed);
  if (!envelope) return std::unexpected(AppError::config(envelope.error().to_string()));
  if (auto written = syncsafe::syncsafe_write_atomic(path, *envelope); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  cache_identity(path, identity);
  return {};
}

AppResult<SyncIdentity> mint_and_store(const Path& path, std::string_view passphrase) {
  SyncIdentity identity = TRY(detail::mint_identity_record());
  // A failed write returns here, so a minted identity reaches a caller only once a later start can
  // find it on disk.
  TRY(store_identity(path, identity, passphrase));
  TAVIK_LOG_INFO(log_target::IDENTITY, "sync: minted sync identity {}", identity.device_id);
  return identity;
}

enum class PathState { Nothing, RegularFile };

// What is at the identity path. Only a definite "nothing there" allows
// minting: anything else that is not a regular file is refused as it is.
AppResult<PathState> examine(const Path& path) {
  struct stat info {};
  // lstat does not follow a link. With stat, a link whose target is missing would give ENOENT,
  // count as nothing there and be minted over.
  if (::lstat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) return PathState::Nothing;
    return std::unexpected(AppError::config(
        fmt::format("sync identity: cannot examine {}: {}; it is left as it is", path.string(), std::strerror(error))));
  }
  if (S_ISREG(info.st_mode)) return PathState::RegularFile;
  const std::string_view kind = S_ISDIR(info.st_mode) ? "a folder" : S_ISLNK(info.st_mode) ? "a link" : "not a file";
  return std::unexpected(AppError::config(
      fmt::format("sync identity: {} is {}, not the identity file; it is left as it is", path.string(), kind)));
}

// Neither judges the schema version nor fills the cache: load_sync_identity does both, since a
// record of another schema must not be served from the cache.
AppResult<SyncIdentity> read_identity(const Path& path, std::string_view passphrase) {
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(foundation::io_error_from(bytes.error()));
  auto envelope = vault::parse_vault_envelope(*bytes);
  if (!envelope) return std::unexpected(AppError::config(envelope.error().to_string()));
  auto plaintext = vault::open_passphrase_envelope(*envelope, passphrase);
  if (!plaintext) {
    return std::unexpected(
        AppError::config(fmt::format("sync identity: {}", vault::display_vault_error(plaintext.error()))));
  }
  auto identity = parse_sync_identity(
      std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  if (!identity) {
    return std::unexpected(
        AppError::config(fmt::format("sync identity payload: {}", identity.error().to_string())));
  }
  return std::move(*identity);
}

// The identity as stored now: the cached copy, else the file's; none
// when nothing is stored or it cannot be read.
std::optional<SyncIdentity> stored_identity(const Path& path, std::string_view passphrase) {
  if (auto cached = cached_identity(path)) return cached;
  auto state = examine(path);
  if (!state || *state == PathState::Nothing) return std::nullopt;
  auto identity = read_identity(path, passphrase);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

// The copy to write with the guard's memory at least what is stored.
SyncIdentity with_kept_replay_memory(const Path& path, const SyncIdentity& identity, std::string_view passphrase) {
  // The caller's copy may have been loaded before remember_replay_memory raised the stored one.
  // With generation 7 in the copy and 9 in the store, writing the copy as it stands would take the
  // memory back to 7; merged, it stays at 9.
  const std::optional<SyncIdentity> stored = stored_identity(path, passphrase);
  // Another identity (minted anew) remembers nothing of the old one's
  // phones.
  if (!stored || !stored->replay_guard || stored->device_id != identity.device_id) return identity;
  SyncIdentity kept = identity;
  kept.replay_guard = merged_replay_memory(identity.replay_guard.value_or(ReplayMemory{}), *stored->replay_guard);
  return kept;
}

}  // namespace

Path identity_path(const Path& profile) { return profile / vault::sync_identity_file_name(); }

Path inbox_root(const Path& profile) { return profile / fmt::format("sync.{}.inbox", foundation::machine_id()); }

AppResult<vault::SecretText> vault_passphrase(vault::VaultState& vault) {
  // Asked first, so that a locked vault has an error of its own: seal_replay_guard lets that one
  // pass without a warning.
  if (!vault::vault_is_unlocked(vault)) return std::unexpected(AppError::vault_locked());
  auto held = vault.lock_passphrase();
  if (!held.slot) return std::unexpected(AppError::config("vault passphrase not available"));
  return *held.slot;
}

AppResult<SyncIdentity> load_sync_identity(const Path& profile, vault::VaultState& vault) {
  // A cached identity is served without waiting for a seal in progress
  // (a pairing's, the replay guard's at a stop).
  if (vault::vault_is_unlocked(vault)) {
    // The cache knows nothing of the vault's state, so the unlock check has to come before it.
    if (auto cached = cached_identity(identity_path(profile))) return std::move(*cached);
  }
  std::lock_guard guard(identity_lock());
  const vault::SecretText passphrase = TRY(vault_passphrase(vault));
  const Path path = identity_path(profile);
  // Asked again under the lock: another thread may have loaded or minted while this one waited,
  // and a hit spares opening the envelope a second time.
  if (auto cached = cached_identity(path)) return std::move(*cached);

  if (TRY(examine(path)) == PathState::Nothing) return mint_and_store(path, passphrase.reveal());
  SyncIdentity identity = TRY(read_identity(path, passphrase.reveal()));
  // If SYNC_IDENTITY_SCHEMA were 3, a stored 3 would be cached and served, a 4 refused with its
  // file left alone, and a 2 overwritten by a fresh mint.
  if (identity.schema_version == SYNC_IDENTITY_SCHEMA) {
    cache_identity(path, identity);
    return identity;
  }
  if (identity.schema_version > SYNC_IDENTITY_SCHEMA) {
    return std::unexpected(AppError::config(
        fmt::format("sync identity schema {} is from a newer Tavik", identity.schema_version)));
  }
  TAVIK_LOG_WARN(log_target::IDENTITY, "sync identity schema {} replaced; every phone re-pairs",
                 identity.schema_version);
  // Goes straight to store_identity without with_kept_replay_memory, so the replaced identity's
  // replay memory is not carried over.
  return mint_and_store(path, passphrase.reveal());
}

AppResult<void> save_sync_identity(const Path& profile, vault::VaultState& vault, const SyncIdentity& identity) {
  std::lock_guard guard(identity_lock());
  const vault::SecretText passphrase = TRY(vault_passphrase(vault));
  const Path path = identity_path(profile);
  return store_identity(path, with_kept_replay_memory(path, identity, passphrase.reveal()), passphrase.reveal());
}

AppResult<void> remember_replay_memory(const Path& profile, vault::VaultState& vault, const ReplayMemory& memory) {
  std::lock_guard guard(identity_lock());
  const vault::SecretText passphrase = TRY(vault_passphrase(vault));
  const Path path = identity_path(profile);
  // Starts from the stored identity, not from a copy of the caller's, so that pairings saved in
  // the meantime are kept. Nothing is minted here: without a stored identity the call fails.
  std::optional<SyncIdentity> stored = stored_identity(path, passphrase.reveal());
  if (!stored) return std::unexpected(AppError::config("sync identity: none is stored to keep the replay record"));
  const ReplayMemory raised = merged_replay_memory(stored->replay_guard.value_or(ReplayMemory{}), memory);
  // An unchanged memory returns before anything is sealed, which spares a rewrite of the file when
  // the store already knows as much.
  if (stored->replay_guard == raised) return {};
  stored->replay_guard = raised;
  return store_identity(path, *stored, passphrase.reveal());
}

AppResult<crypto::Key32> replay_vouch_key(const Path& profile, vault::VaultState& vault) {
  const Path path = identity_path(profile);
  if (vault::vault_is_unlocked(vault)) {
    if (auto key = cached_vouch_key(path)) return std::move(*key);
  }
  // Reached when the vault is locked or no key is cached. The load takes identity_lock itself,
  // refuses a locked vault, and mints an identity if none exists yet.
  const SyncIdentity identity = TRY(load_sync_identity(profile, vault));
  auto key = replay_vouch_key(identity);
  if (!key) return std::unexpected(AppError::config(key.error()));
  return std::move(*key);
}

void invalidate_identity_cache() {
  IdentityCache& cache = identity_cache();
  std::lock_guard lock(cache.mutex);
  // The identity and its vouch key go together, so a key cannot outlast the identity it came from.
  // The file is untouched, and the next load reads it again.
  cache.entry.reset();
}

}  // namespace tavik::sync
