#pragma once
// Upkeep of session key files: rewrapping a folder's key.json from an older
// content key of the profile to the current one. The session key itself
// never changes, so the folder's sealed files and its cached key stay
// valid.
//
// Thread contract: any thread. A rewrap holds the session folder's path
// lock for its whole run (callers must not hold it); the key store's mutex
// is taken only briefly inside the calls.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

// The key upkeep's names for the key store's operations (key_store.h).
// The vault makes a content key the active one, or finds none to open:
inline void set_current_content_public_key(const PublicKey& public_key) { set_content_public_key(public_key); }
inline void clear_current_content_public_key() { clear_content_public_key(); }
// The public key new key.json files are wrapped to, from the files alone.
inline std::optional<PublicKey> find_current_content_public_key(const std::filesystem::path& key_folder,
                                                                const std::optional<std::string>& active_marker_name) {
  return find_content_public_key(key_folder, active_marker_name);
}
// The vault's lock: held content keys and unpinned cached session keys go.
inline void lock_content_keys() { clear_content_keys(); }

inline constexpr std::string_view REWRAP_TEMP_NAME = "key.json.rewrap.tmp";

// The session key of a key.json, unwrapped with the held content key whose
// public key is given: nothing when no held key has it, else the unwrap's
// result.
std::optional<SealResult<crypto::Key32>> unwrap_key_file_with_held_key(const PublicKey& content_public_key,
                                                                       std::string_view key_file_bytes);

// True when the folder's key.json is wrapped to a held content key that is
// not the current one. Unreadable files and no current key give false.
bool session_key_needs_rewrap(const std::filesystem::path& folder);

// Rewraps the folder's key.json to the current content key through a
// temporary file that is read back and checked before it replaces the old
// one. True when rewritten, false when nothing had to be done. On every
// failure the old key.json is untouched.
SealResult<bool> rewrap_session_key_file(const std::filesystem::path& folder);

}  // namespace tavik::sealfile
