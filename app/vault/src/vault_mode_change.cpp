/*
 * Creates, reseals and unlocks the vault that a profile directory holds. Switching the mode and
 * changing the passphrase both end in reseal_and_commit, which seals all affected files in memory,
 * stages them, writes a journal and then lets the journal drive the renames. The two differ in how
 * they check the current passphrase: one compares it with the held one, the other opens the vault
 * file with it. Both take the write lock before they read what they reseal, so neither works from
 * keys or files that another change is replacing.
 */
#include "tavik/vault/vault_mode_change.h"

#include <fmt/format.h>

#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/content_key_files.h"
#include "tavik/vault/decrypted_keys.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/machine_secret.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_change_journal.h"
#include "text_and_files.h"

namespace tavik::vault {

namespace {

// Compares with six ASCII characters directly, so the result doesn't depend on the locale, and a
// negative char needs no cast as it would for std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text, which has to outlive it. Text made only of blanks
// comes back empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A chosen passphrase may not pose as the machine's secret.
AppResult<void> refuse_machine_label(std::string_view passphrase) {
  if (passphrase.starts_with(MACHINE_LABEL)) {
    return std::unexpected(AppError::config(
        fmt::format("a passphrase can't begin with \"{}\"; please choose a different one", MACHINE_LABEL)));
  }
  return {};
}

// Serializes while the keys lock is still held, so a concurrent clear_keys can't empty the slot
// halfway through. Without keys the answer is the vault_locked error.
AppResult<crypto::SecretBytes> held_plaintext(VaultState& vault) {
  auto keys = vault.lock_keys();
  if (!keys.slot) return std::unexpected(AppError::vault_locked());
  auto bytes = serialize_decrypted_keys(*keys.slot);
  if (!bytes) return std::unexpected(AppError::config(bytes.error().to_string()));
  return std::move(*bytes);
}

// Re-seals every file of the old passphrase under the new one and commits
// the change through the journal. The caller holds the vault write lock.
AppResult<void> reseal_and_commit(const Path& profile, VaultState& vault, std::span<const std::uint8_t> plaintext,
                                  const SecretText& old_passphrase, const SecretText& new_passphrase,
                                  std::optional<std::string> mode) {
  // In memory first: nothing is written until every file is sealed.
  std::string sealed_vault = TRY(seal_vault_file(plaintext, new_passphrase.reveal()));
  // Empty when the profile has no sync identity; that is no error, and the file is then left out
  // of the change.
  auto identity = TRY(reseal_sync_identity(profile, old_passphrase.reveal(), new_passphrase.reveal()));
  StagedFiles staged = TRY(reseal_content_key_files(profile, old_passphrase.reveal(), new_passphrase.reveal()));
  staged.emplace_back(vault_path(profile), std::move(sealed_vault));
  if (identity) staged.emplace_back(profile / sync_identity_file_name(), std::move(*identity));

  // A mode of nullopt means the change keeps the current mode; a switch names the new one here.
  VaultChangeJournal journal{.mode = std::move(mode), .files = {}};
  for (const auto& [target, bytes] : staged) {
    // The journal keeps bare file names, so a target in a subdirectory couldn't be found again
    // from it: profile/a/b would be recorded as b. The check runs before anything is staged, and a
    // refusal leaves the disk as it was.
    if (target.parent_path() != profile) {
      return std::unexpected(AppError::config(fmt::format("vault file outside the profile: {}", target.string())));
    }
    journal.files.push_back(target.filename().string());
  }

  // The staged files come before the journal, so a journal never names a file whose new bytes
  // weren't staged. An error in either step returns before the held passphrase is touched.
  TRY(stage_vault_files(staged));
  TRY(write_vault_change_journal(profile, journal));
  // Committed: whatever happens to the renames, the new passphrase is the
  // vault's from here on, and the next write lock finishes them.
  auto finished = complete_vault_change(profile);
  // Set before the result is checked: returning first on a failed rename would leave the old
  // passphrase in memory for a vault already committed to the new one.
  vault.set_passphrase(new_passphrase.reveal());
  if (!finished) return std::unexpected(finished.error());
  return {};
}

}  // namespace

// An empty result tells the callers here that no machine ID is available; each tests for it before
// sealing or unlocking with it.
SecretText current_machine_passphrase(const MachineKeySource& machine) { return machine_passphrase(machine.id_files); }

// Only reads and reseals; the caller stages the returned text together with the other files, so
// the identity and the vault change passphrase in one commit.
AppResult<std::optional<std::string>> reseal_sync_identity(const Path& profile, std::string_view old_passphrase,
                                                           std::string_view new_passphrase) {
  const Path path = profile / sync_identity_file_name();
  if (!regular_file_exists(path)) return std::optional<std::string>();
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(foundation::io_error_from(bytes.error()));
  auto envelope = parse_vault_envelope(*bytes);
  if (!envelope) return std::unexpected(AppError::config(envelope.error().to_string()));
  auto plaintext = open_passphrase_envelope(*envelope, old_passphrase);
  if (!plaintext) {
    return std::unexpected(AppError::config(fmt::format("sync identity: {}", display_vault_error(plaintext.error()))));
  }
  auto sealed = seal_with_passphrase(*plaintext, new_passphrase);
  if (!sealed) {
    return std::unexpected(AppError::config(fmt::format("sync identity: {}", display_vault_error(sealed.error()))));
  }
  auto text = serialize_vault_envelope(*sealed);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::optional<std::string>(std::move(*text));
}

// A value in next selects passphrase mode and nullopt selects machine mode; the chosen mode's name
// is returned. The vault must be unlocked, since the content to reseal comes from the keys in
// memory and not from the file.
AppResult<std::string> switch_vault_mode(foundation::AppState& app, VaultState& vault,
                                         const std::optional<std::string>& current,
                                         const std::optional<std::string>& next, const MachineKeySource& machine) {
  const Path& profile = app.profile_dir();
  const VaultWriteGuard guard(profile);

  const crypto::SecretBytes plaintext = TRY(held_plaintext(vault));

  // In machine mode there is no passphrase the user could have typed, so current is ignored.
  // Otherwise the caller has to prove knowledge of the held one.
  if (!holds_machine_passphrase(vault)) {
    auto held = vault.lock_passphrase();
    // A missing or empty current counts as wrong, and so does an empty slot. Sizes are compared
    // first, so the constant-time comparison gets spans of equal length and its duration doesn't
    // tell how many leading bytes agreed.
    const bool matches = current && !current->empty() && held.slot && current->size() == held.slot->reveal().size() &&
                         crypto::constant_time_equal(crypto::as_bytes(*current), crypto::as_bytes(held.slot->reveal()));
    if (!matches) return std::unexpected(AppError::config("wrong current passphrase"));
  }

  SecretText old_passphrase;
  {
    // Copied in a scope of its own because set_passphrase, called later by reseal_and_commit,
    // takes the passphrase mutex again; a lock still held here could make the thread wait for
    // itself.
    auto held = vault.lock_passphrase();
    if (!held.slot) return std::unexpected(AppError::vault_locked());
    old_passphrase = *held.slot;
  }

  SecretText new_passphrase;
  std::string mode;
  if (next) {
    // Trimming serves this test only: three spaces are refused, while " abc " is accepted and
    // keeps its spaces as part of the passphrase.
    if (trim(*next).empty()) return std::unexpected(AppError::config("new passphrase must not be empty"));
    TRY(refuse_machine_label(*next));
    new_passphrase = SecretText(*next);
    mode = VAULT_KIND_PASSPHRASE;
  } else {
    new_passphrase = current_machine_passphrase(machine);
    if (new_passphrase.empty()) {
      return std::unexpected(AppError::config("machine ID unavailable; cannot switch to machine mode"));
    }
    mode = VAULT_KIND_MACHINE;
  }

  TRY(reseal_and_commit(profile, vault, plaintext, old_passphrase, new_passphrase, mode));
  return mode;
}

// Also works on a locked vault, because the old passphrase is checked by opening the vault file
// with it. The mode marker isn't part of this change.
AppResult<void> change_vault_passphrase(foundation::AppState& app, VaultState& vault, std::string_view old_passphrase,
                                        std::string_view new_passphrase, const MachineKeySource& /*machine*/) {
  const Path& profile = app.profile_dir();
  if (new_passphrase.empty()) return std::unexpected(AppError::config("new passphrase must not be empty"));
  TRY(refuse_machine_label(new_passphrase));
  const VaultWriteGuard guard(profile);

  const Path path = vault_path(profile);
  if (!regular_file_exists(path))
    return std::unexpected(AppError::config("vault does not exist; create one in Welcome"));
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(foundation::io_error_from(bytes.error()));
  auto envelope = parse_vault_envelope(*bytes);
  if (!envelope) return std::unexpected(AppError::config(envelope.error().to_string()));
  auto opened = open_passphrase_envelope(*envelope, old_passphrase);
  if (!opened) {
    // Only a failed authentication can mean a wrong passphrase; a vault
    // this version cannot read says what is wrong with it.
    if (opened.error().is<AuthFailed>()) return std::unexpected(AppError::config("wrong current passphrase"));
    return std::unexpected(vault_config_error(opened.error()));
  }

  crypto::SecretBytes plaintext;
  // Keys in memory take precedence over the file's content. The plaintext just opened is used when
  // held_plaintext returns an error, as it does on a locked vault.
  if (auto held = held_plaintext(vault); held) {
    plaintext = std::move(*held);
  } else {
    plaintext = std::move(*opened);
  }
  return reseal_and_commit(profile, vault, plaintext, SecretText(old_passphrase), SecretText(new_passphrase),
                           std::nullopt);
}

AppResult<void> init_vault_machine_mode(foundation::AppState& app, VaultState& vault, const MachineKeySource& machine) {
  const Path& profile = app.profile_dir();
  const SecretText passphrase = current_machine_passphrase(machine);
  if (passphrase.empty()) {
    return std::unexpected(AppError::config("machine ID unavailable; cannot init machine-mode vault"));
  }
  const VaultWriteGuard guard(profile);
  // Checked under the write lock, so of two concurrent calls the second one finds the first one's
  // vault and stops.
  if (regular_file_exists(vault_path(profile))) return std::unexpected(AppError::config("vault already exists"));
  // The marker goes first: a crash before the vault file exists leaves no
  // vault, while the other order could leave a machine-sealed vault that a
  // passphrase marker tells the user to type a passphrase for.
  TRY(write_vault_kind(profile, VAULT_KIND_MACHINE));
  if (auto created = create_vault(profile, passphrase.reveal(), vault); !created) {
    // The marker is taken back only if no vault file came into being. If creation failed after
    // writing the file, the marker still describes it and stays. Removal errors are dropped in
    // favour of the creation error.
    if (!regular_file_exists(vault_path(profile))) {
      (void)syncsafe::syncsafe_remove_file(profile / VAULT_KIND_FILE_NAME);
      (void)remove_vault_owner(profile);
    }
    return std::unexpected(created.error());
  }
  return {};
}

// False means there was nothing to unlock this way: another mode, or no machine ID. A failed
// unlock is an error, and problems after a successful one are only logged.
AppResult<bool> auto_unlock_machine_vault(foundation::AppState& app, VaultState& vault,
                                          const MachineKeySource& machine) {
  const Path& profile = app.profile_dir();
  {
    // A change a crash cut short is completed first: its journal names the
    // mode the marker is to say.
    const VaultWriteGuard settled(profile);
  }
  if (vault_kind(profile) != VAULT_KIND_MACHINE) return false;
  const SecretText passphrase = current_machine_passphrase(machine);
  if (passphrase.empty()) return false;
  TRY(unlock_vault(profile, vault, passphrase.reveal()));

  const std::string name = computer_name().value_or(std::string(UNKNOWN_MACHINE));
  const auto owner = syncsafe::syncsafe_read_to_string(profile / VAULT_OWNER_FILE_NAME);
  // Written only if the record is unreadable or names another machine. Trimming lets a stored
  // "host-a" with a line break match the name host-a, which avoids a write at every start.
  if (!owner || trim(*owner) != name) {
    if (auto written = write_vault_owner(profile, name); !written) {
      TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "vault: couldn't record owner name: {}", written.error());
    }
  }
  // A marker of several lines is cut back to the single kind line, and only once the unlock has
  // shown that machine mode is right.
  if (read_vault_kind_lines(profile).size() > 1) {
    const std::string marker = fmt::format("{}\n", VAULT_KIND_MACHINE);
    if (auto written = syncsafe::syncsafe_write_atomic(profile / VAULT_KIND_FILE_NAME, marker); !written) {
      TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "vault: couldn't rewrite kind marker: {}", written.error().to_string());
    }
  }
  return true;
}

}  // namespace tavik::vault
