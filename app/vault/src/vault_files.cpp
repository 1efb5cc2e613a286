/*
 * Creates, saves, seals, opens and removes the vault file, and keeps the marker files beside it in
 * the profile folder. Saving copies the keys out of VaultState, serializes them, seals them under
 * the held passphrase and replaces the file in one step. Changes over several files are first
 * staged as ".next" siblings and then renamed over their targets, the same siblings the change
 * journal picks up after a crash. The kind marker holds the mode in its first line; the owner file
 * names the computer a machine-mode vault belongs to.
 */
#include "tavik/vault/vault_files.h"

#include <fmt/format.h>

#include "tavik/base/try.h"
#include "tavik/foundation/machine.h"
#include "tavik/foundation/media_cache.h"
#include "tavik/platform/host_name.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_change_journal.h"
#include "text_and_files.h"

namespace tavik::vault {

namespace {

AppError io_error(const base::IoError& error) { return foundation::io_error_from(error); }

// Removes the file when it is a regular file; the error text is prefixed.
AppResult<void> remove_if_file(const Path& path, std::string_view what) {
  // A missing file counts as removed, so a reset that stopped halfway can be run again.
  if (!regular_file_exists(path)) return {};
  if (auto removed = syncsafe::syncsafe_remove_file(path); !removed) {
    return std::unexpected(AppError::config(fmt::format("{}: {}", what, removed.error().to_string())));
  }
  return {};
}

// Seals and writes the content; the caller holds whatever locks it needs.
AppResult<void> write_sealed_keys(const Path& profile, const DecryptedKeys& keys, std::string_view passphrase) {
  auto plaintext = serialize_decrypted_keys(keys);
  if (!plaintext) return std::unexpected(AppError::config(plaintext.error().to_string()));
  const std::string bytes = TRY(seal_vault_file(*plaintext, passphrase));
  // The file is touched only after serializing and sealing have worked; an error before this point
  // leaves the old vault as it was.
  if (auto written = syncsafe::syncsafe_write_atomic(vault_path(profile), bytes); !written) {
    return std::unexpected(io_error(written.error()));
  }
  return {};
}

}  // namespace

// Goes by prefix alone, so staged names match too: "keys.vault.json.next" is a key file,
// "keys.vault" without the last dot is not.
bool is_vault_key_file(std::string_view name) { return name.starts_with("keys.vault.") || name.starts_with("content."); }

Path vault_path(const Path& profile) { return profile / VAULT_FILE_NAME; }

// Appends to the whole name: "a.json" becomes "a.json.next", not "a.next". The sibling lies in the
// target's own folder, so the later rename does not cross folders.
Path vault_next_path(const Path& path) {
  Path next = path;
  next += ".next";
  return next;
}

std::optional<std::string> computer_name() { return platform::host_name(); }

// The machine id in the name keeps machines that share a profile apart; a reset removes this
// machine's file only.
std::string sync_identity_file_name() { return fmt::format("sync.{}.vault.json", foundation::machine_id()); }

// Never overwrites a vault. The state is filled after the write, so a failed write does not leave
// the vault looking open without a file.
AppResult<void> create_vault(const Path& profile, std::string_view passphrase, VaultState& state) {
  if (regular_file_exists(vault_path(profile))) return std::unexpected(AppError::config("vault already exists"));
  DecryptedKeys keys;
  TRY(write_sealed_keys(profile, keys, passphrase));
  state.set_keys(std::move(keys));
  state.set_passphrase(passphrase);
  return {};
}

// Call it with neither a VaultWriteGuard nor the keys lock held, since it takes both itself.
AppResult<void> save_vault_keys(const Path& profile, VaultState& state) {
  // One lock with the passphrase and mode changes (never sealed under a
  // passphrase a change is replacing) and with every other save: the copy
  // is taken and written while no other save runs, so the file always ends
  // with the newest copy.
  const VaultWriteGuard write_guard(profile);
  std::optional<DecryptedKeys> copy;
  {
    auto keys = state.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    copy = *keys.slot;
  }
  // The keys lock is released before the passphrase lock is taken: readers
  // and writers of the content never wait on a seal.
  auto passphrase = state.lock_passphrase();
  if (!passphrase.slot) return std::unexpected(AppError::vault_locked());
  return write_sealed_keys(profile, *copy, passphrase.slot->reveal());
}

// Keys and passphrase go first, so the lock hooks already find a closed vault. The media cache and
// the content keys live outside the state and have to be dropped separately.
void reset_vault_state(VaultState& state) {
  state.clear_keys();
  state.clear_passphrase();
  state.run_lock_hooks();
  foundation::reset_media_cache();
  sealfile::clear_content_keys();
}

// The files go first and the state last: if a removal fails, the error returns with the vault
// still open in memory.
AppResult<void> reset_vault(const Path& profile, VaultState& state) {
  TRY(remove_if_file(vault_path(profile), "remove vault"));
  if (const Path identity = profile / sync_identity_file_name(); regular_file_exists(identity)) {
    if (auto removed = syncsafe::syncsafe_remove_file(identity); !removed) {
      return std::unexpected(io_error(removed.error()));
    }
  }
  TRY(remove_if_file(profile / VAULT_KIND_FILE_NAME, "remove vault kind"));
  TRY(remove_vault_owner(profile));
  reset_vault_state(state);
  return {};
}

VaultStatus vault_status(const Path& profile, VaultState& state) {
  return VaultStatus{.vault_exists = regular_file_exists(vault_path(profile)), .unlocked = vault_is_unlocked(state)};
}

// Gives the marker's lines trimmed and without blank ones; a missing or unreadable marker gives
// none. The text "a\r\n\n b" yields "a" and "b": the carriage return is trimmed, the blank line
// skipped, and the last line needs no line break.
std::vector<std::string> read_vault_kind_lines(const Path& profile) {
  const std::string text = syncsafe::syncsafe_read_to_string(profile / VAULT_KIND_FILE_NAME).value_or(std::string());
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line = trim_blank(line); !line.empty()) lines.emplace_back(line);
  }
  return lines;
}

// Without a marker the vault counts as a passphrase vault. Otherwise the first line is returned as
// it stands, even if it names no known mode.
std::string vault_kind(const Path& profile) {
  auto lines = read_vault_kind_lines(profile);
  return lines.empty() ? std::string(VAULT_KIND_PASSPHRASE) : std::move(lines.front());
}

VaultTrust vault_trust(const Path& profile) {
  VaultTrust trust{.kind = vault_kind(profile),
                   .trusted_on = std::nullopt,
                   .this_machine = computer_name().value_or(std::string(UNKNOWN_MACHINE))};
  if (trust.kind == VAULT_KIND_MACHINE) {
    // The owner file has priority; if it is missing or blank, the marker's second line serves
    // instead. For other modes trusted_on stays empty, even if an owner file is lying there.
    if (auto owner = syncsafe::syncsafe_read_to_string(profile / VAULT_OWNER_FILE_NAME)) {
      if (const std::string_view name = trim_blank(*owner); !name.empty()) trust.trusted_on = std::string(name);
    }
    if (!trust.trusted_on) {
      if (auto lines = read_vault_kind_lines(profile); lines.size() >= 2) trust.trusted_on = std::move(lines[1]);
    }
  }
  return trust;
}

AppResult<void> write_vault_owner(const Path& profile, std::string_view name) {
  if (auto written = syncsafe::syncsafe_write_atomic(profile / VAULT_OWNER_FILE_NAME, fmt::format("{}\n", name));
      !written) {
    return std::unexpected(io_error(written.error()));
  }
  return {};
}

AppResult<void> remove_vault_owner(const Path& profile) {
  return remove_if_file(profile / VAULT_OWNER_FILE_NAME, "remove vault owner");
}

AppResult<void> write_vault_kind(const Path& profile, std::string_view kind) {
  const bool machine = kind == VAULT_KIND_MACHINE;
  // The owner is written before a machine marker and removed only after a passphrase marker. A
  // crash in between leaves at worst a spare owner file, which vault_trust ignores while the
  // marker names another mode.
  if (machine) TRY(write_vault_owner(profile, computer_name().value_or(std::string(UNKNOWN_MACHINE))));
  if (auto written = syncsafe::syncsafe_write_atomic(profile / VAULT_KIND_FILE_NAME, fmt::format("{}\n", kind));
      !written) {
    return std::unexpected(io_error(written.error()));
  }
  if (!machine) TRY(remove_vault_owner(profile));
  return {};
}

// Every failure gives the same empty answer, be it a missing file, a bad envelope or a wrong
// passphrase. Callers that need the reason should follow the steps of unlock_vault.
std::optional<crypto::SecretBytes> open_vault_file(const Path& path, std::string_view passphrase) {
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::nullopt;
  auto envelope = parse_vault_envelope(*bytes);
  if (!envelope) return std::nullopt;
  auto plaintext = open_passphrase_envelope(*envelope, passphrase);
  if (!plaintext) return std::nullopt;
  return std::move(*plaintext);
}

// Only builds the file's bytes and writes nothing, so the result can be staged as well as saved
// directly.
AppResult<std::string> seal_vault_file(std::span<const std::uint8_t> plaintext, std::string_view passphrase) {
  auto envelope = seal_with_passphrase(plaintext, passphrase);
  if (!envelope) return std::unexpected(vault_config_error(envelope.error()));
  auto bytes = serialize_vault_envelope(*envelope);
  if (!bytes) return std::unexpected(AppError::config(bytes.error().to_string()));
  return std::move(*bytes);
}

// The targets stay untouched. If a write fails midway, the siblings already written remain on
// disk, without effect until a journal or a commit moves them.
AppResult<void> stage_vault_files(const StagedFiles& files) {
  for (const auto& [target, bytes] : files) {
    if (auto written = syncsafe::syncsafe_write_atomic(vault_next_path(target), bytes); !written) {
      return std::unexpected(io_error(written.error()));
    }
  }
  return {};
}

// Stops at the first failure, with earlier targets already replaced. It cannot simply be repeated:
// a sibling that has been moved is an error here, whereas finish_journal skips it.
AppResult<void> commit_vault_files(const StagedFiles& files) {
  for (const auto& [target, bytes] : files) {
    if (auto renamed = syncsafe::syncsafe_rename(vault_next_path(target), target); !renamed) {
      return std::unexpected(io_error(renamed.error()));
    }
  }
  return {};
}

// Hands out a copy, which stays valid after the lock ends. A closed vault and an open one without
// a held passphrase give different errors.
AppResult<SecretText> vault_passphrase_clone(VaultState& state) {
  if (!vault_is_unlocked(state)) return std::unexpected(AppError::vault_locked());
  auto access = state.lock_passphrase();
  if (!access.slot) return std::unexpected(AppError::config("vault passphrase not available"));
  return *access.slot;
}

// Adds the prefix callers expect, as in "vault: kdf error: ..." for a KdfFailed.
AppError vault_config_error(const VaultError& error) {
  return AppError::config(fmt::format("vault: {}", display_vault_error(error)));
}

}  // namespace tavik::vault
