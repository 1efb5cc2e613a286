#pragma once
// The recovery words of the content key as the page uses them: showing the
// words of the current key, restoring a key from words the user types,
// and acknowledging that the words were noted on this machine.
//
// Thread contract: show and restore run key derivations (the passphrase's
// Argon2id, the recovery file's PBKDF2): not for the UI thread. Restore
// holds the content-key lifecycle lock and the vault write lock for its
// whole run. Acknowledge only removes marker files.

#include <optional>
#include <string_view>

#include "tavik/crypto/secret.h"
#include "tavik/foundation/app_state.h"
#include "tavik/sealfile/content_key_folder.h"
#include "tavik/vault/content_key_files.h"

namespace tavik::vault {

// The words of the current content key, opened with `passphrase`, or in
// machine mode with the held machine passphrase (the given text is then
// ignored).
AppResult<RecoveryWords> recovery_words_show(foundation::AppState& app, VaultState& vault, std::string_view passphrase);

// Finds the content key the typed words open, re-seals it and its words
// under the vault passphrase, holds it and makes it this machine's active
// key.
AppResult<void> recovery_words_restore(const Path& folder, VaultState& vault, std::string_view typed_words);

// Removes this machine's words-pending marker and the shared one.
AppResult<void> recovery_words_acknowledge(const Path& folder);

// Before a restore into the slot without an id: when that slot's sealed
// key is another key than the one restored, copies it (and its words,
// when they are its own) to a slot named after it, so it is not lost.
AppResult<void> move_legacy_content_key_aside(const sealfile::ContentKeySlot& slot,
                                              const sealfile::PublicKey& restored_public_key,
                                              std::string_view passphrase);

// The key a recovery file gives for the words, or nothing.
std::optional<crypto::Key32> try_read_recovery_file(std::string_view words, std::string_view file_bytes);

// Whether the X25519 public key of the private key is the given one.
bool secret_has_public_key(const crypto::Key32& private_key, const sealfile::PublicKey& public_key);

}  // namespace tavik::vault
