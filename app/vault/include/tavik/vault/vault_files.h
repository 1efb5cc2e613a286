#pragma once
// The vault's files in the profile folder and the operations on the held
// vault: keys.vault.json (the sealed DecryptedKeys), keys.vault.kind (how it
// opens: "passphrase" or "machine") and keys.vault.owner (the computer that
// owns a machine-mode vault).
//
// Every write goes through the durable atomic writer, so a crash leaves the
// old or the new file, never a torn one. No function here logs a passphrase
// or key, and no error text carries one.
//
// Thread contract: any thread; the VaultState locks are taken as its header
// says. Sealing runs the passphrase key derivation: not for the UI thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/foundation/app_error.h"
#include "tavik/vault/secret_text.h"
#include "tavik/vault/vault_error.h"
#include "tavik/vault/vault_state.h"

namespace tavik::vault {

using Path = std::filesystem::path;
using foundation::AppError;
template <class T>
using AppResult = std::expected<T, AppError>;

inline constexpr std::string_view VAULT_FILE_NAME = "keys.vault.json";
inline constexpr std::string_view VAULT_KIND_FILE_NAME = "keys.vault.kind";
inline constexpr std::string_view VAULT_OWNER_FILE_NAME = "keys.vault.owner";
inline constexpr std::string_view VAULT_KIND_PASSPHRASE = "passphrase";
inline constexpr std::string_view VAULT_KIND_MACHINE = "machine";
inline constexpr std::string_view UNKNOWN_MACHINE = "unknown-machine";

struct VaultStatus {
  bool vault_exists = false;  // keys.vault.json is a regular file
  bool unlocked = false;
};

struct VaultTrust {
  std::string kind;
  std::optional<std::string> trusted_on;  // the owner's computer name, machine kind only
  std::string this_machine;
};

// Whether a file of the profile folder holds vault or content-key material
// (keys.vault.* and the content.* key files), which must stay the user's
// alone.
bool is_vault_key_file(std::string_view name);

Path vault_path(const Path& profile);
// "<file name>.next" beside the file.
Path vault_next_path(const Path& path);
// This computer's host name, or nothing.
std::optional<std::string> computer_name();

// Creates keys.vault.json holding an empty DecryptedKeys sealed with the
// passphrase, then holds it. Refuses when the file already exists.
AppResult<void> create_vault(const Path& profile, std::string_view passphrase, VaultState& state);
// Seals a copy of the held content with the held passphrase and rewrites
// the file. The copy is taken under the keys lock, which is released before
// the passphrase lock is taken for the seal and the write; the two are never
// held together. VaultLocked when either slot is empty.
AppResult<void> save_vault_keys(const Path& profile, VaultState& state);
// Empties both slots, runs the lock hooks and drops the held content keys.
void reset_vault_state(VaultState& state);
// Removes the vault files (not the content-key files) and locks.
AppResult<void> reset_vault(const Path& profile, VaultState& state);

VaultStatus vault_status(const Path& profile, VaultState& state);
std::string vault_kind(const Path& profile);
VaultTrust vault_trust(const Path& profile);
std::vector<std::string> read_vault_kind_lines(const Path& profile);

AppResult<void> write_vault_kind(const Path& profile, std::string_view kind);
AppResult<void> write_vault_owner(const Path& profile, std::string_view name);
AppResult<void> remove_vault_owner(const Path& profile);

// The plaintext of a vault-sealed file, or nothing for any failure.
std::optional<crypto::SecretBytes> open_vault_file(const Path& path, std::string_view passphrase);
// The envelope's JSON bytes for the plaintext; writes nothing.
AppResult<std::string> seal_vault_file(std::span<const std::uint8_t> plaintext, std::string_view passphrase);

// Writes each pair's bytes to the ".next" sibling of its target.
using StagedFiles = std::vector<std::pair<Path, std::string>>;
AppResult<void> stage_vault_files(const StagedFiles& files);
// Renames each ".next" sibling over its target, in order.
AppResult<void> commit_vault_files(const StagedFiles& files);

// A copy of the held passphrase: VaultLocked while locked, Config "vault
// passphrase not available" when no passphrase is held.
AppResult<SecretText> vault_passphrase_clone(VaultState& state);
// Config "vault: " + the error's text.
AppError vault_config_error(const VaultError& error);

// The file name of this device's sync identity, removed by a reset.
std::string sync_identity_file_name();

}  // namespace tavik::vault
