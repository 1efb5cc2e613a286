/*
 * Opens the content key slots of a profile folder with the vault passphrase, puts the keys into
 * the process-wide key store and reports how that went. Initialisation tries the slots, records a
 * stamp for each one tried, then picks the active key or, at unlock in an empty folder, creates a
 * first key. Starting anew relies on those stamps: it goes ahead only once each slot has been
 * tried and no key is open. Both run under one lifecycle lock, and the status query may itself
 * start an initialisation.
 */
#include "tavik/vault/content_key.h"

#include <algorithm>

#include "tavik/base/base64.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/operations.h"
#include "text_and_files.h"

namespace tavik::vault {

namespace {

// The slot's name in log lines.
std::string slot_name(const sealfile::ContentKeySlot& slot) {
  return content_key_slot_fingerprint(slot).value_or("content");
}

// Moves a staged sibling into place; a failure is logged, not returned.
void move_staged_into_place(const Path& target, std::string_view what) {
  // The staged copy has already been opened by the caller, so a failed rename costs nothing now:
  // the sibling stays and the next attempt can open it again.
  if (auto renamed = syncsafe::syncsafe_rename(vault_next_path(target), target); !renamed) {
    TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: staged {} not moved into place: {}", what,
                   renamed.error().to_string());
  }
}

}  // namespace

const json::Record<EncryptionStatus>& json_record(json::Tag<EncryptionStatus>) {
  static const json::Record<EncryptionStatus> record("EncryptionStatus",
                                                     {
                                                         json::field<&EncryptionStatus::content_key>("content_key"),
                                                         json::field<&EncryptionStatus::words_pending>("words_pending"),
                                                         json::field<&EncryptionStatus::migration>("migration"),
                                                     });
  return record;
}

// Guards the sequence of reading slots, changing the key store and writing markers. It is not
// recursive, so code that holds it must not call content_key_init, content_key_start_new or
// encryption_status, which may reach content_key_init.
std::mutex& content_key_lifecycle_lock() {
  static std::mutex lock;
  return lock;
}

// Returns the private key of a slot, or none when it is already held or does not open. A
// successful open also repairs the files around the key; those repairs only log their failures,
// because the key is usable without them.
std::optional<crypto::Key32> try_open_content_key_slot(const sealfile::ContentKeySlot& slot,
                                                       const std::vector<std::string>& held_fingerprints,
                                                       std::string_view passphrase) {
  // A slot without a fingerprint cannot be matched against the held keys, so it goes on to be
  // opened.
  if (const auto fingerprint = content_key_slot_fingerprint(slot)) {
    if (std::find(held_fingerprints.begin(), held_fingerprints.end(), *fingerprint) != held_fingerprints.end()) {
      return std::nullopt;
    }
  }
  const Path key_path = sealfile::content_key_path(slot, "vault.json");
  std::optional<crypto::Key32> key = open_content_secret(key_path, passphrase, slot);
  if (!key) {
    // A passphrase change cut short after keys.vault.json was rewritten
    // leaves the new sealing beside the old one.
    key = open_content_secret(vault_next_path(key_path), passphrase, slot);
    if (!key) return std::nullopt;
    move_staged_into_place(key_path, "content key");
  }

  const Path words_path = sealfile::content_key_path(slot, "words.vault.json");
  // The staged words replace the old ones only if they open under this passphrase. Moving them
  // unchecked could overwrite readable words with a file sealed under another passphrase.
  if (regular_file_exists(vault_next_path(words_path)) && open_vault_file(vault_next_path(words_path), passphrase)) {
    move_staged_into_place(words_path, "recovery words");
  }

  // Opening the key shows that the slot is in use again, which undoes the marker
  // content_key_start_new wrote when it gave the slot up.
  if (sealfile::is_content_key_archived(slot)) {
    if (auto removed = syncsafe::syncsafe_remove_file(sealfile::content_key_path(slot, "archived")); !removed) {
      TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: archived marker of {} not removed: {}", slot_name(slot),
                     removed.error().to_string());
    }
  }

  const Path pub_path = sealfile::content_key_path(slot, "pub");
  // Restores the public half from the private key when the slot has none, so later loads can name
  // the slot without opening it. An existing pub file is left alone, even if the slot carries no
  // key from it.
  if (!slot.public_key && !regular_file_exists(pub_path)) {
    const auto public_key = crypto::x25519_public_key(*key);
    if (auto written = syncsafe::syncsafe_write_durable(pub_path, base::base64_encode(public_key) + "\n"); !written) {
      TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: public key of {} not written: {}", slot_name(slot),
                     written.error().to_string());
    }
  }
  return key;
}

// At unlock the opened keys replace the whole store; at other times they are added to it. A locked
// vault fails at the passphrase, before the store or the folder is touched.
AppResult<ContentKeyInit> content_key_init(const Path& folder, VaultState& state, bool at_unlock) {
  std::lock_guard lifecycle(content_key_lifecycle_lock());
  const SecretText passphrase = TRY(vault_passphrase_clone(state));
  sealfile::set_key_folder(folder, active_marker_name());
  const auto slots = sealfile::load_content_key_folder(folder);
  // An empty list at unlock makes every slot be opened afresh, including those whose keys are
  // still in the store from before.
  const std::vector<std::string> held = at_unlock ? std::vector<std::string>{} : held_content_key_fingerprints();

  std::vector<crypto::Key32> opened;
  for (const auto& slot : slots) {
    if (auto key = try_open_content_key_slot(slot, held, passphrase.reveal())) opened.push_back(*key);
  }
  // The first call creates the folder's entry even when there are no slots. The stamps are taken
  // after the attempts and cover failed slots too, so an unchanged file that does not open is not
  // tried again on each status query.
  record_tried_stamp(folder, std::nullopt);
  for (const auto& slot : slots) record_tried_stamp(folder, content_key_stamp(slot));

  ContentKeyInit result;
  if (at_unlock) {
    sealfile::replace_content_keys(opened);
    result.changed = !opened.empty();
  } else {
    // The call stands left of the || on purpose: with the operands swapped, the first newly added
    // key would short-circuit the rest and they would never reach the store.
    for (const auto& key : opened) result.changed = sealfile::add_content_key(key) || result.changed;
  }
  // The hook runs while the lifecycle lock is held, so it must not call back into functions that
  // take that lock.
  run_drop_session_list_cache();

  if (sealfile::has_content_key()) {
    // Passing true asks for the recovery words to be marked pending if this choice replaces
    // another active key.
    TRY(select_active_content_key(folder, true));
    result.state = ContentKeyState::Open;
    return result;
  }
  // No private key is open here, so the public key is cleared as well; otherwise new content could
  // still be sealed to a key this process cannot open.
  sealfile::clear_content_public_key();
  if (slots.empty()) {
    if (!at_unlock) return result;  // NoneYet
    result.words = TRY(create_recovery_words(folder, passphrase.reveal()));
    result.state = ContentKeyState::Created;
    result.changed = true;
    return result;
  }
  const bool all_present = std::all_of(slots.begin(), slots.end(), [](const auto& slot) {
    return regular_file_exists(sealfile::content_key_path(slot, "vault.json"));
  });
  // One slot without its vault.json is enough for NoneYet, since the key that opens may be the one
  // still to arrive. DoesNotOpen means every sealed key is present and none opened.
  result.state = all_present ? ContentKeyState::DoesNotOpen : ContentKeyState::NoneYet;
  return result;
}

// Gives up the existing slots and creates a new key. It refuses while a key is open, when the
// folder has no slots, or when a slot is absent or untried, since that slot could still turn out
// to open.
AppResult<RecoveryWords> content_key_start_new(const Path& folder, VaultState& state) {
  std::lock_guard lifecycle(content_key_lifecycle_lock());
  const SecretText passphrase = TRY(vault_passphrase_clone(state));
  if (sealfile::has_content_key()) return std::unexpected(AppError::config("a content key is already open"));
  const auto slots = sealfile::load_content_key_folder(folder);
  const auto not_ready = [] {
    return std::unexpected(
        AppError::config("a content key of this profile has not synced in or "
                         "not been tried yet"));
  };
  if (slots.empty()) return not_ready();
  // Every slot is checked before the first marker is written, so a refusal leaves the folder
  // unchanged.
  for (const auto& slot : slots) {
    if (!regular_file_exists(sealfile::content_key_path(slot, "vault.json")) || !content_key_slot_tried(slot)) {
      return not_ready();
    }
  }
  sealfile::set_key_folder(folder, active_marker_name());
  for (const auto& slot : slots) {
    // Skipping marked slots lets a run that failed halfway be repeated: it marks the remaining
    // ones and goes on to the new key.
    if (sealfile::is_content_key_archived(slot)) continue;
    if (auto written = syncsafe::syncsafe_write_durable(sealfile::content_key_path(slot, "archived"), ""); !written) {
      return std::unexpected(foundation::io_error_from(written.error()));
    }
  }
  return create_recovery_words(folder, passphrase.reveal());
}

// Only builds the new sealings in memory, paired with their target paths; nothing is written here.
// A file that does not open under the old passphrase is left out of the list, while a failed
// sealing abandons the whole list.
AppResult<StagedFiles> reseal_content_key_files(const Path& folder, std::string_view old_passphrase,
                                                std::string_view new_passphrase) {
  StagedFiles list;
  for (const auto& slot : sealfile::load_content_key_folder(folder)) {
    for (const std::string_view suffix : {"vault.json", "words.vault.json"}) {
      const Path path = sealfile::content_key_path(slot, suffix);
      if (!regular_file_exists(path)) continue;
      const auto plaintext = open_vault_file(path, old_passphrase);
      if (!plaintext) {
        TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: {} does not open with the current key; left as it is",
                       path.string());
        continue;
      }
      list.emplace_back(path, TRY(seal_vault_file(*plaintext, new_passphrase)));
    }
  }
  return list;
}

// Never fails: an error while trying new slots is logged and the status is built from what is
// there. The folder is read again afterwards because the attempt may have created files.
EncryptionStatus encryption_status(const Path& folder, VaultState& state) {
  const bool unlocked = vault_is_unlocked(state);
  if (unlocked && untried_content_key_exists(folder)) {
    if (auto init = content_key_init(folder, state, false); !init) {
      TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: {}", foundation::display_app_error(init.error()));
    }
  }
  const auto slots = sealfile::load_content_key_folder(folder);
  EncryptionStatus status;
  if (sealfile::has_content_key()) {
    status.content_key = "ok";
  } else if (slots.empty() || std::any_of(slots.begin(), slots.end(), [](const auto& slot) {
               return !regular_file_exists(sealfile::content_key_path(slot, "vault.json"));
             })) {
    status.content_key = "missing";
  } else {
    // A locked vault cannot tell whether the keys open, so complete slots count as "ok" until an
    // unlock has tried them.
    status.content_key = unlocked ? "unopenable" : "ok";
  }
  status.words_pending =
      regular_file_exists(words_pending_marker_path(folder)) || regular_file_exists(folder / "content.words.pending");
  status.migration = run_seal_migration_progress(folder);
  return status;
}

}  // namespace tavik::vault
