#pragma once
// The content-key files of the profile folder (the key folder) as the vault
// manages them: creating a new content key with its recovery words, choosing
// this machine's active key, the per-machine markers, and the registry of
// key files this process has already tried to open.
//
// File names: "content.<fingerprint>.<suffix>" for pub, vault.json,
// words.vault.json, recovery.json and archived (sealfile/content_key_folder.h);
// "content.<machine_id>.active" and "content.<machine_id>.words.pending".
//
// Thread contract: any thread. The tried registry has its own lock, held
// only for one lookup or insertion.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/content_key_folder.h"
#include "tavik/vault/vault_files.h"

namespace tavik::vault {

// Logged failures of the vault's lifecycle code use this target.
inline constexpr std::string_view LIFECYCLE_LOG_TARGET = "commands::lifecycle";

using RecoveryWords = std::vector<SecretText>;

// Creates a content key with five recovery words: its sealed private key,
// sealed words, recovery file, the words-pending marker and last its public
// key, each written durably; then holds the key, records it as tried and
// makes the choice of the active key. Files written before a failure stay.
AppResult<RecoveryWords> create_recovery_words(const Path& folder, std::string_view passphrase);

// Makes the held key with the smallest fingerprint current and records it
// in this machine's active marker; with mark_pending, a change of a
// recorded marker also raises the words-pending marker.
AppResult<void> select_active_content_key(const Path& folder, bool mark_pending);

std::string active_marker_name();
Path active_marker_path(const Path& folder);
Path words_pending_marker_path(const Path& folder);

// The slot's fingerprint: its id, else that of its public key.
std::optional<std::string> content_key_slot_fingerprint(const sealfile::ContentKeySlot& slot);
// "name:size:modified-ns" of the slot's vault.json; none when it cannot be
// examined.
std::optional<std::string> content_key_stamp(const sealfile::ContentKeySlot& slot);
void record_tried_stamp(const Path& folder, const std::optional<std::string>& stamp);
bool content_key_slot_tried(const sealfile::ContentKeySlot& slot);
bool untried_content_key_exists(const Path& folder);
bool content_key_slot_pending(const std::vector<std::string>& held_fingerprints, const sealfile::ContentKeySlot& slot);
// Whether the content key a session's key.json names (or any, without one)
// may still arrive or open.
bool content_key_pending(const Path& folder, const std::optional<sealfile::PublicKey>& public_key);
// The fingerprints of the held content keys.
std::vector<std::string> held_content_key_fingerprints();

// The 32-byte private key sealed in the file, when it opens with the
// passphrase and belongs to the slot.
std::optional<crypto::Key32> open_content_secret(const Path& path, std::string_view passphrase,
                                                 const sealfile::ContentKeySlot& slot);

// Forgets every tried stamp, as a restart of the process would.
void reset_tried_content_keys_for_tests();

}  // namespace tavik::vault
