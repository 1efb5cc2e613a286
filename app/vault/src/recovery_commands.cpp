/*
 * Shows, restores and acknowledges the recovery words of a profile's content key. A key slot keeps
 * several files: recovery.json, opened by the words; vault.json and words.vault.json, the key and
 * the words sealed under the vault passphrase; pub with the public key; and an archived marker.
 * Showing opens the sealed words of the current key. Restoring goes the other way: typed words
 * open a recovery file, and the key found is sealed again, put in its slot and added to the open
 * keys.
 */
#include "tavik/vault/recovery_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "tavik/base/base64.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/recovery_file.h"
#include "tavik/sealfile/recovery_words.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/machine_secret.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_change_journal.h"
#include "text_and_files.h"

namespace tavik::vault {

namespace {

constexpr std::string_view NO_WORDS = "no recovery words on this profile";
constexpr std::string_view WRONG_WORDS = "The recovery key you entered is incorrect.";
constexpr std::string_view SHARED_WORDS_PENDING = "content.words.pending";

AppError recovery_io_error(const base::IoError& error) { return foundation::io_error_from(error); }

// The view borrows the buffer, so it must not outlive bytes.
std::string_view as_text(const crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

AppResult<void> write_recovery_file(const Path& path, std::string_view bytes) {
  if (auto written = syncsafe::syncsafe_write_durable(path, bytes); !written) {
    return std::unexpected(recovery_io_error(written.error()));
  }
  return {};
}

AppResult<void> copy_file_durable(const Path& from, const Path& to) {
  auto bytes = syncsafe::syncsafe_read(from);
  if (!bytes) return std::unexpected(recovery_io_error(bytes.error()));
  return write_recovery_file(to, *bytes);
}

std::string public_key_file_text(const sealfile::PublicKey& public_key) {
  return base::base64_encode(std::span<const std::uint8_t>(public_key)) + "\n";
}

// The opened text when it is UTF-8; the buffer wipes itself either way.
std::optional<SecretText> secret_bytes_to_text(crypto::SecretBytes bytes) {
  if (!base::is_valid_utf8(as_text(bytes))) return std::nullopt;
  return SecretText(as_text(bytes));
}

// Opens a vault-sealed words file and says what failed: only a failed
// authentication is a wrong passphrase; an unreadable or damaged file is
// reported as what it is.
AppResult<crypto::SecretBytes> open_words_file(const Path& path, std::string_view passphrase) {
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(recovery_io_error(bytes.error()));
  auto envelope = parse_vault_envelope(*bytes);
  if (!envelope) return std::unexpected(AppError::config("recovery words unreadable"));
  auto plaintext = open_passphrase_envelope(*envelope, passphrase);
  if (!plaintext) {
    if (plaintext.error().is<AuthFailed>()) return std::unexpected(AppError::config("wrong passphrase"));
    return std::unexpected(vault_config_error(plaintext.error()));
  }
  return std::move(*plaintext);
}

}  // namespace

// Folds every reported failure into an empty result, so a loop over slots can go on to the next
// file without telling wrong words from a damaged file.
std::optional<crypto::Key32> try_read_recovery_file(std::string_view words, std::string_view file_bytes) {
  auto key = sealfile::read_recovery_file(words, file_bytes);
  if (!key) return std::nullopt;
  return std::move(*key);
}

bool secret_has_public_key(const crypto::Key32& private_key, const sealfile::PublicKey& public_key) {
  return crypto::x25519_public_key(private_key) == public_key;
}

// With a machine passphrase in the vault the passphrase argument is ignored and the vault's own
// copy opens the words. Otherwise the caller's text has to open them, and one that fails
// authentication gives "wrong passphrase".
AppResult<RecoveryWords> recovery_words_show(foundation::AppState& app, VaultState& vault,
                                             std::string_view passphrase) {
  const Path& folder = app.profile_dir();
  SecretText chosen;
  if (holds_machine_passphrase(vault)) {
    chosen = TRY(vault_passphrase_clone(vault));
  } else {
    chosen = SecretText(passphrase);
  }

  const auto current = sealfile::current_content_public_key();
  if (!current) return std::unexpected(AppError::config(std::string(NO_WORDS)));
  const std::string fingerprint = sealfile::key_fingerprint_hex(*current);
  const auto slots = sealfile::load_content_key_folder(folder);
  // The fingerprint alone is not enough: a slot of the current key without a words file is passed
  // over in favour of a later one that has it.
  const auto slot = std::ranges::find_if(slots, [&](const sealfile::ContentKeySlot& candidate) {
    return content_key_slot_fingerprint(candidate) == fingerprint &&
           regular_file_exists(sealfile::content_key_path(candidate, "words.vault.json"));
  });
  if (slot == slots.end()) return std::unexpected(AppError::config(std::string(NO_WORDS)));

  auto opened = TRY(open_words_file(sealfile::content_key_path(*slot, "words.vault.json"), chosen.reveal()));
  auto text = secret_bytes_to_text(std::move(opened));
  if (!text) return std::unexpected(AppError::config("recovery words unreadable"));

  // Splits at single spaces: "oak sun" gives oak, then sun, where find returns npos, substr takes
  // the rest and the loop ends.
  RecoveryWords words;
  std::string_view rest = text->reveal();
  while (true) {
    const std::size_t space = rest.find(' ');
    words.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return words;
}

// Called before a restore overwrites the slot's vault.json. When that file opens to a different
// key, this copies it, with the words that go with it, to a slot named after that key's public
// key. The originals stay in place for the restore to replace.
AppResult<void> move_legacy_content_key_aside(const sealfile::ContentKeySlot& slot,
                                              const sealfile::PublicKey& restored_public_key,
                                              std::string_view passphrase) {
  const Path sealed_key = sealfile::content_key_path(slot, "vault.json");
  auto opened = open_vault_file(sealed_key, passphrase);
  if (!opened || opened->size() != crypto::Key32::SIZE) return {};
  const crypto::Key32 kept_key(std::span<const std::uint8_t, 32>(opened->data(), 32));
  const sealfile::PublicKey kept_public = crypto::x25519_public_key(kept_key);
  // The slot already holds the key being restored, so replacing its file loses no other key.
  if (kept_public == restored_public_key) return {};

  const sealfile::ContentKeySlot kept = sealfile::content_key_slot_for_public(slot.folder, kept_public);
  TRY(copy_file_durable(sealed_key, sealfile::content_key_path(kept, "vault.json")));

  const Path words_file = sealfile::content_key_path(slot, "words.vault.json");
  // The words file may belong to the restored key and not to the kept one. It does when its words
  // open recovery.json to the restored key; if a step of that proof fails, an existing words file
  // is copied along with the kept key.
  bool words_are_restored_keys = false;
  if (auto words = open_vault_file(words_file, passphrase)) {
    if (auto text = secret_bytes_to_text(std::move(*words))) {
      if (auto recovery = syncsafe::syncsafe_read(sealfile::content_key_path(slot, "recovery.json"))) {
        if (auto key = try_read_recovery_file(text->reveal(), *recovery)) {
          words_are_restored_keys = secret_has_public_key(*key, restored_public_key);
        }
      }
    }
  }
  if (regular_file_exists(words_file) && !words_are_restored_keys) {
    TRY(copy_file_durable(words_file, sealfile::content_key_path(kept, "words.vault.json")));
  }
  if (const Path pub = sealfile::content_key_path(kept, "pub"); !regular_file_exists(pub)) {
    TRY(write_recovery_file(pub, public_key_file_text(kept_public)));
  }
  TAVIK_LOG_INFO(LIFECYCLE_LOG_TARGET, "content key: {} moved to its own names before a restore",
                 sealfile::key_fingerprint_hex(kept_public));
  return {};
}

AppResult<void> recovery_words_restore(const Path& folder, VaultState& vault, std::string_view typed_words) {
  // The key files are sealed under the vault passphrase: a passphrase
  // change must not replace it while they are written. The write lock
  // comes before the lifecycle lock, everywhere.
  const VaultWriteGuard write_guard(folder);
  const std::lock_guard lifecycle(content_key_lifecycle_lock());
  const SecretText passphrase = TRY(vault_passphrase_clone(vault));

  auto normalized = sealfile::normalize_recovery_words(typed_words);
  if (!normalized) return std::unexpected(AppError::config(std::string(WRONG_WORDS)));
  const SecretText words(*normalized);
  // The SecretText now holds the words, so the plain normalized text is wiped at once.
  crypto::secure_zero(normalized->data(), normalized->size());

  const std::vector<std::string> held = held_content_key_fingerprints();
  bool already_open = false;
  std::optional<sealfile::ContentKeySlot> target;
  std::optional<crypto::Key32> key;
  sealfile::PublicKey public_key{};

  // An unreadable recovery file, or one these words do not open, is no error: the search moves on
  // to the next slot.
  for (const sealfile::ContentKeySlot& slot : sealfile::load_content_key_folder(folder)) {
    auto recovery = syncsafe::syncsafe_read(sealfile::content_key_path(slot, "recovery.json"));
    if (!recovery) continue;
    auto opened = try_read_recovery_file(words.reveal(), *recovery);
    if (!opened) continue;
    const sealfile::PublicKey opened_public = crypto::x25519_public_key(*opened);
    if (std::ranges::find(held, sealfile::key_fingerprint_hex(opened_public)) != held.end()) {
      // Not yet a failure, as a further slot may open to a key that is still closed. The flag only
      // changes the message when none does.
      already_open = true;
      continue;
    }
    if (sealfile::slot_matches_private_key(slot, *opened)) {
      // Such a slot carries neither an id nor a public key to say which key its vault.json holds,
      // so a different one is set aside before the writes below replace it.
      if (!slot.slot_id && !slot.public_key) {
        TRY(move_legacy_content_key_aside(slot, opened_public, passphrase.reveal()));
      }
      target = slot;
    } else if (!slot.slot_id) {
      // The id-less slot's recovery file wraps a key its other files do
      // not name: that key gets a slot of its own.
      target = sealfile::content_key_slot_for_public(folder, opened_public);
      // Copied so that the key's own slot has the file its words open.
      TRY(write_recovery_file(sealfile::content_key_path(*target, "recovery.json"), *recovery));
    } else {
      continue;
    }
    // The first slot that fits ends the search; key and public_key are filled whenever target is,
    // so checking target below covers all three.
    key = std::move(*opened);
    public_key = opened_public;
    break;
  }
  if (!target) {
    return std::unexpected(AppError::config(already_open ? "the content key these recovery words open is already open"
                                                         : std::string(WRONG_WORDS)));
  }

  // Files come first and memory last: a failed write returns before add_content_key, so the key is
  // not added while one of its sealed files is missing.
  TRY(write_recovery_file(sealfile::content_key_path(*target, "vault.json"),
                          TRY(seal_vault_file(key->bytes(), passphrase.reveal()))));
  TRY(write_recovery_file(sealfile::content_key_path(*target, "words.vault.json"),
                          TRY(seal_vault_file(crypto::as_bytes(words.reveal()), passphrase.reveal()))));
  // Written unless the slot came with a public key and its file is there, so a slot that had none
  // gets one now.
  if (const Path pub = sealfile::content_key_path(*target, "pub"); !(target->public_key && regular_file_exists(pub))) {
    TRY(write_recovery_file(pub, public_key_file_text(public_key)));
  }
  // A restored key is in use again, so its slot loses the archived marker.
  if (sealfile::is_content_key_archived(*target)) {
    if (auto removed = syncsafe::syncsafe_remove_file(sealfile::content_key_path(*target, "archived")); !removed) {
      return std::unexpected(recovery_io_error(removed.error()));
    }
  }
  sealfile::add_content_key(*key);
  record_tried_stamp(folder, content_key_stamp(*target));
  // An error here comes back with the files written and the key already added.
  TRY(select_active_content_key(folder, false));
  run_drop_session_list_cache();
  return {};
}

// Removes both pending markers. A missing one is passed over, so the call can be repeated; the
// first removal that fails ends it with the error.
AppResult<void> recovery_words_acknowledge(const Path& folder) {
  for (const Path& marker : {words_pending_marker_path(folder), folder / SHARED_WORDS_PENDING}) {
    if (!regular_file_exists(marker)) continue;
    if (auto removed = syncsafe::syncsafe_remove_file(marker); !removed) {
      return std::unexpected(recovery_io_error(removed.error()));
    }
  }
  return {};
}

}  // namespace tavik::vault
