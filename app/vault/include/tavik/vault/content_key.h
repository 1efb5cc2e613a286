#pragma once
// Turning the content-key files into held keys (content_key_init), starting
// over with a new content key when none opens, re-sealing the key files
// under a new vault passphrase, and the encryption status the page shows.
//
// content_key_init, content_key_start_new and the recovery restore hold the
// process-wide content-key lifecycle lock for their whole run, so one of
// them at a time changes the held keys and the key files.
//
// Thread contract: any thread; not the UI thread (key derivations).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/vault/content_key_files.h"
#include "tavik/vault/content_key_hooks.h"

namespace tavik::vault {

enum class ContentKeyState { Open, Created, NoneYet, DoesNotOpen };

struct ContentKeyInit {
  ContentKeyState state = ContentKeyState::NoneYet;
  RecoveryWords words;   // the new key's five words, with Created only
  bool changed = false;  // the held content keys changed
};

struct EncryptionStatus {
  std::string content_key;  // "ok", "missing" or "unopenable"
  bool words_pending = false;
  SealProgress migration;
  bool operator==(const EncryptionStatus&) const = default;
};
const json::Record<EncryptionStatus>& json_record(json::Tag<EncryptionStatus>);

// The lock content_key_init, content_key_start_new and the recovery
// restore hold for their whole run.
std::mutex& content_key_lifecycle_lock();

// Opens every content key the vault passphrase opens. With at_unlock the
// held keys are rebuilt from the files, and a profile without any content
// key gets one (Created).
AppResult<ContentKeyInit> content_key_init(const Path& folder, VaultState& state, bool at_unlock);

// One slot's private key, finishing an interrupted re-seal of its files on
// the way; nothing when its key is already held or does not open.
std::optional<crypto::Key32> try_open_content_key_slot(const sealfile::ContentKeySlot& slot,
                                                       const std::vector<std::string>& held_fingerprints,
                                                       std::string_view passphrase);

// Archives every slot and creates a new content key; allowed only while no
// key is held and every slot has synced in and been tried.
AppResult<RecoveryWords> content_key_start_new(const Path& folder, VaultState& state);

// The content-key files re-sealed under the new passphrase, as (target,
// bytes) pairs for stage_vault_files / commit_vault_files. Writes nothing.
AppResult<StagedFiles> reseal_content_key_files(const Path& folder, std::string_view old_passphrase,
                                                std::string_view new_passphrase);

EncryptionStatus encryption_status(const Path& folder, VaultState& state);

}  // namespace tavik::vault
