/*
 * Keeps the files and bookkeeping behind the content keys: creating a key with its recovery words,
 * choosing the active key, and remembering which sealed files were already tried. A tried file is
 * known by a stamp of its name, size and modification time, held in memory per folder, so a
 * rewritten file counts as new. The pending checks combine these stamps with the fingerprints in
 * the key store to tell whether a key may still become available. Creation ends by registering the
 * key, stamping its file and selecting the active key, in that order.
 */
#include "tavik/vault/content_key_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>

#include "tavik/base/base64.h"
#include "tavik/base/try.h"
#include "tavik/crypto/x25519.h"
#include "tavik/foundation/machine.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/recovery_file.h"
#include "tavik/sealfile/recovery_words.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/content_key_hooks.h"
#include "text_and_files.h"

namespace tavik::vault {

namespace {

// The mutex guards the whole map. The stamps live only as long as the process, so after a restart
// every slot counts as untried.
struct TriedRegistry {
  std::mutex mutex;
  std::map<std::string, std::set<std::string>> stamps;  // folder identity -> stamps
};

TriedRegistry& tried_registry() {
  static TriedRegistry registry;
  return registry;
}

// Folders are compared component by component.
std::string folder_identity(const Path& folder) { return folder.lexically_normal().generic_string(); }

AppResult<void> write_durable(const Path& path, std::string_view bytes) {
  if (auto written = syncsafe::syncsafe_write_durable(path, bytes); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  return {};
}

}  // namespace

std::string active_marker_name() { return fmt::format("content.{}.active", foundation::machine_id()); }
Path active_marker_path(const Path& folder) { return folder / active_marker_name(); }
Path words_pending_marker_path(const Path& folder) {
  return folder / fmt::format("content.{}.words.pending", foundation::machine_id());
}

// Prefers the slot's own id and otherwise hashes its public key. None means the slot cannot be
// named until its key is opened.
std::optional<std::string> content_key_slot_fingerprint(const sealfile::ContentKeySlot& slot) {
  if (slot.slot_id) return slot.slot_id;
  if (slot.public_key) return sealfile::key_fingerprint_hex(*slot.public_key);
  return std::nullopt;
}

std::vector<std::string> held_content_key_fingerprints() {
  std::vector<std::string> held;
  for (const auto& key : sealfile::content_public_keys()) held.push_back(sealfile::key_fingerprint_hex(key));
  return held;
}

// Writes the sealed key, the sealed words, the recovery file, the pending marker and the pub file,
// and only then puts the key into use. An error on the way returns before add_content_key, so this
// call never activates a key whose files were not all written; files already written stay.
AppResult<RecoveryWords> create_recovery_words(const Path& folder, std::string_view passphrase) {
  const sealfile::ContentKeyPair pair = sealfile::generate_content_key_pair();
  const auto drawn = sealfile::generate_recovery_words();
  RecoveryWords words;
  crypto::SecretBytes phrase;
  for (const std::string_view word : drawn) {
    // The separator goes before every word but the first, which gives single spaces and none at
    // the ends. The recovery file is made from exactly this text.
    if (!phrase.empty()) phrase.push_back(' ');
    phrase.insert(phrase.end(), word.begin(), word.end());
    words.emplace_back(word);
  }
  // This view points into phrase, so phrase must not grow or be cleared until the recovery file
  // has been made.
  const std::string_view phrase_text(reinterpret_cast<const char*>(phrase.data()), phrase.size());
  const sealfile::ContentKeySlot slot = sealfile::content_key_slot_for_public(folder, pair.public_key);
  // Relies on a slot built from a public key always carrying an id; an empty slot_id here would be
  // undefined behaviour.
  const std::string fingerprint = *slot.slot_id;

  const std::string sealed_key = TRY(seal_vault_file(pair.private_key.bytes(), passphrase));
  TRY(write_durable(sealfile::content_key_path(slot, "vault.json"), sealed_key));
  const std::string sealed_words = TRY(seal_vault_file(phrase, passphrase));
  TRY(write_durable(sealfile::content_key_path(slot, "words.vault.json"), sealed_words));
  TRY(write_durable(sealfile::content_key_path(slot, "recovery.json"),
                    sealfile::create_recovery_file(phrase_text, pair.private_key)));
  // Marks the words as pending before the key goes into use, so an interruption after this point
  // still leaves the reminder on disk.
  if (auto written = syncsafe::syncsafe_write_atomic(words_pending_marker_path(folder), fingerprint); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  TRY(write_durable(sealfile::content_key_path(slot, "pub"), base::base64_encode(pair.public_key) + "\n"));

  sealfile::add_content_key(pair.private_key);
  // Without this stamp the file just written would look untried and the next status query would
  // start an initialisation for it.
  record_tried_stamp(folder, content_key_stamp(slot));
  TRY(select_active_content_key(folder, false));
  run_drop_session_list_cache();
  return words;
}

// Takes the key with the smallest fingerprint, so the same set of keys gives the same choice in
// whatever order they were loaded: with b2, 0c and 7f the second key wins. With no keys it does
// nothing and keeps the marker.
AppResult<void> select_active_content_key(const Path& folder, bool mark_pending) {
  const auto keys = sealfile::content_public_keys();
  if (keys.empty()) return {};
  std::size_t chosen = 0;
  std::string chosen_fingerprint = sealfile::key_fingerprint_hex(keys[0]);
  for (std::size_t i = 1; i < keys.size(); ++i) {
    std::string fingerprint = sealfile::key_fingerprint_hex(keys[i]);
    if (fingerprint < chosen_fingerprint) {
      chosen = i;
      chosen_fingerprint = std::move(fingerprint);
    }
  }
  // The store is updated even when the marker already matches, because the marker outlives the
  // process and the store does not.
  sealfile::set_content_public_key(keys[chosen]);
  const auto marker = syncsafe::syncsafe_read_to_string(active_marker_path(folder));
  if (marker && trim_blank(*marker) == chosen_fingerprint) return {};
  if (auto written = syncsafe::syncsafe_write_atomic(active_marker_path(folder), chosen_fingerprint); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  // The words become pending only if a readable marker named a different key before. The first
  // choice in a folder has nothing to replace and adds no reminder.
  if (mark_pending && marker) {
    if (auto written = syncsafe::syncsafe_write_atomic(words_pending_marker_path(folder), chosen_fingerprint);
        !written) {
      return std::unexpected(foundation::io_error_from(written.error()));
    }
  }
  return {};
}

// Identifies one state of a sealed key file, or none when it cannot be examined. Slot ab12 with
// 220 bytes, modified at 5 s and 7 ns, gives "ab12:220:5000000007"; times before 1970 count as 0.
std::optional<std::string> content_key_stamp(const sealfile::ContentKeySlot& slot) {
  struct stat info {};
  if (::stat(sealfile::content_key_path(slot, "vault.json").c_str(), &info) != 0) return std::nullopt;
  const std::string name = content_key_slot_fingerprint(slot).value_or("content");
  const std::int64_t ns = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  return fmt::format("{}:{}:{}", name, static_cast<std::uint64_t>(info.st_size), ns < 0 ? 0 : ns);
}

// An empty stamp still creates the folder's entry but adds nothing to it.
void record_tried_stamp(const Path& folder, const std::optional<std::string>& stamp) {
  TriedRegistry& registry = tried_registry();
  std::lock_guard lock(registry.mutex);
  auto& set = registry.stamps[folder_identity(folder)];
  if (stamp) set.insert(*stamp);
}

// Compares the file as it is now, so a file synced in or sealed again after the last attempt is
// untried even though its slot is not new.
bool content_key_slot_tried(const sealfile::ContentKeySlot& slot) {
  const auto stamp = content_key_stamp(slot);
  if (!stamp) return false;
  TriedRegistry& registry = tried_registry();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.stamps.find(folder_identity(slot.folder));
  return it != registry.stamps.end() && it->second.contains(*stamp);
}

void reset_tried_content_keys_for_tests() {
  TriedRegistry& registry = tried_registry();
  std::lock_guard lock(registry.mutex);
  registry.stamps.clear();
}

bool untried_content_key_exists(const Path& folder) {
  for (const auto& slot : sealfile::load_content_key_folder(folder)) {
    if (regular_file_exists(sealfile::content_key_path(slot, "vault.json")) && !content_key_slot_tried(slot))
      return true;
  }
  return false;
}

// Pending means that the slot may yet yield a key: it is not held, and its sealed file is either
// absent or untried. A file that was tried without success is settled until it changes.
bool content_key_slot_pending(const std::vector<std::string>& held_fingerprints, const sealfile::ContentKeySlot& slot) {
  if (const auto fingerprint = content_key_slot_fingerprint(slot)) {
    if (std::find(held_fingerprints.begin(), held_fingerprints.end(), *fingerprint) != held_fingerprints.end()) {
      return false;
    }
  }
  if (regular_file_exists(sealfile::content_key_path(slot, "vault.json"))) return !content_key_slot_tried(slot);
  return true;
}

// Without a public key, asks whether any slot is pending. With one, asks whether that particular
// key may still arrive.
bool content_key_pending(const Path& folder, const std::optional<sealfile::PublicKey>& public_key) {
  const auto held = held_content_key_fingerprints();
  const auto slots = sealfile::load_content_key_folder(folder);
  if (!public_key) {
    return std::any_of(slots.begin(), slots.end(),
                       [&](const auto& slot) { return content_key_slot_pending(held, slot); });
  }
  const std::string target = sealfile::key_fingerprint_hex(*public_key);
  // A slot without a fingerprint might belong to the wanted key. One such slot that has already
  // been tried without success clears the flag.
  bool unknown_all_pending = true;
  for (const auto& slot : slots) {
    if (!content_key_slot_fingerprint(slot) && !content_key_slot_pending(held, slot)) unknown_all_pending = false;
  }
  if (std::find(held.begin(), held.end(), target) != held.end()) return false;
  bool named = false;
  for (const auto& slot : slots) {
    if (content_key_slot_fingerprint(slot) != target) continue;
    // A settled slot that carries the wanted fingerprint decides the matter, whatever the other
    // slots say.
    if (!content_key_slot_pending(held, slot)) return false;
    named = true;
  }
  if (named) return true;
  // No slot names the key. If the only slot is a named one of another key, the flag is still true
  // and the wanted key counts as pending, since its own slot may not have appeared; a tried slot
  // without a name turns the answer to false.
  return unknown_all_pending;
}

std::optional<crypto::Key32> open_content_secret(const Path& path, std::string_view passphrase,
                                                 const sealfile::ContentKeySlot& slot) {
  const auto plaintext = open_vault_file(path, passphrase);
  // The length check must come before the fixed 32-byte span below, which would otherwise read
  // past a shorter plaintext.
  if (!plaintext || plaintext->size() != 32) return std::nullopt;
  crypto::Key32 key(std::span<const std::uint8_t, 32>(plaintext->data(), 32));
  // A file can open and still hold another slot's key, for example after being copied under the
  // wrong name, so the key must also match the slot.
  if (!sealfile::slot_matches_private_key(slot, key)) return std::nullopt;
  return key;
}

}  // namespace tavik::vault
