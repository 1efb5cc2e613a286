#pragma once
// The process-wide key store: the unlocked content keys (X25519 private
// keys of the profile) and the cache of session keys, one per session
// folder, read from and created in the folder's key.json.
//
// The vault fills and empties it (set_key_folder at start-up,
// add_content_key / replace_content_keys at unlock, clear_content_keys at
// lock). Readers ask session_key_for_folder and, when a file does not open,
// session_key_candidates; writers ask ensure_session_key. Jobs that must
// outlive a lock of the vault (recording, finalize, sync import) pin their
// folder first, so its cached key survives the lock.
//
// Folder paths are compared component by component ("a//b/." equals
// "a/b"); nothing else is normalised, so callers pass a folder's path in
// one form. Every key removed, replaced or discarded is wiped.
//
// Thread contract: every function may be called from any thread. One mutex
// guards the state; it is never held across disk writes. Creating a
// folder's key.json is serialised per folder, so two threads never create
// two different keys for one folder.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

// The profile folder (content-key files and the "sessions" folder) and the
// name of this machine's marker file of the active content key
// ("content.<machine_id>.active"). Replaces both; touches nothing else.
void set_key_folder(const std::filesystem::path& key_folder, std::optional<std::string> active_marker_name);

// Adds an unlocked content key; false (and the copy wiped) when a key with
// the same public key is already held.
bool add_content_key(const crypto::Key32& private_key);

// Replaces the held keys with these (duplicates kept once) and forgets the
// cached session keys of every folder that is not pinned.
void replace_content_keys(std::span<const crypto::Key32> private_keys);

// True while at least one content key is held (the vault is unlocked).
bool has_content_key();

// The public keys of the held content keys, in the order they were added.
std::vector<PublicKey> content_public_keys();

// The vault's lock: wipes every held content key and forgets the cached
// session keys of folders that are not pinned.
void clear_content_keys();

// The profile's current content public key (new key.json files are wrapped
// to it): the one set by the vault, else looked up in the key folder.
std::optional<PublicKey> current_content_public_key();
void set_content_public_key(const PublicKey& public_key);
void clear_content_public_key();

// The folder's session key from the cache, else unwrapped from its
// key.json with the held content key it names. Errors: Format "no key.json
// in {folder}" (also while locked), the key file's own errors, Locked,
// OtherContentKey, Io.
SealResult<crypto::Key32> session_key_for_folder(const std::filesystem::path& folder);

// The folder's session key, creating it and its key.json when the folder
// has none: the key derived from the held current content key and the
// folder's name, or a random key while that key is not held. An existing
// key.json is never replaced. Errors: NoContentKey when no content public
// key is known, Io when key.json cannot be written (nothing is cached).
SealResult<crypto::Key32> ensure_session_key(const std::filesystem::path& folder);

// Further keys that may have sealed the folder's files, never containing
// the folder's own key or a key twice: the derived keys of every held
// content key, then the keys of conflict copies of key.json. Never fails.
std::vector<crypto::Key32> session_key_candidates(const std::filesystem::path& folder);
// The same from the names of the folder's own files that the caller has
// just listed (a pass that walks the folder anyway), without listing it
// again.
std::vector<crypto::Key32> session_key_candidates(const std::filesystem::path& folder,
                                                  std::span<const std::string> listed_file_names);

// Opens a sealed envelope with the held content keys. Errors: Locked,
// OtherContentKey when no held key is its recipient, the envelope's own.
SealResult<crypto::SecretBytes> open_sealed_envelope(std::span<const std::uint8_t> context,
                                                     std::span<const std::uint8_t> envelope);

// Seals an envelope to the current content public key; NoContentKey when
// there is none.
SealResult<std::vector<std::uint8_t>> seal_envelope_to_content_key(std::span<const std::uint8_t> context,
                                                                   std::span<const std::uint8_t> plaintext);

// Keeps a folder's cached session key across a lock of the vault until the
// pin is dropped. Pins count; the last release while no content key is
// held forgets the cached key.
class SessionKeyPin {
 public:
  SessionKeyPin(SessionKeyPin&& other) noexcept;
  SessionKeyPin& operator=(SessionKeyPin&& other) noexcept;
  SessionKeyPin(const SessionKeyPin&) = delete;
  SessionKeyPin& operator=(const SessionKeyPin&) = delete;
  ~SessionKeyPin();

  const std::filesystem::path& folder() const { return m_folder; }

 private:
  friend SessionKeyPin pin_session_key(const std::filesystem::path& folder);
  explicit SessionKeyPin(std::filesystem::path folder) : m_folder(std::move(folder)), m_active(true) {}
  void release();

  std::filesystem::path m_folder;
  bool m_active = false;
};

SessionKeyPin pin_session_key(const std::filesystem::path& folder);
bool session_key_pinned(const std::filesystem::path& folder);

// Removes the folder's cached session key (wiped).
void forget_cached_session_key(const std::filesystem::path& folder);

struct ContentKeyPair {
  crypto::Key32 private_key;  // as drawn, unclamped
  PublicKey public_key;
};
ContentKeyPair generate_content_key_pair();
crypto::Key32 random_session_key();

// The public key new session keys are wrapped to, read from files only:
// among the content-key slots with a public key (archived ones only when
// nothing else is left), the one the marker file names, else the first;
// with no slot at all, the one key all key.json files under "sessions"
// agree on.
std::optional<PublicKey> find_content_public_key(const std::filesystem::path& key_folder,
                                                 const std::optional<std::string>& active_marker_name);

// The one content public key every key.json in the folder's session
// folders names; none when they disagree, one cannot be read, or there are
// none.
std::optional<PublicKey> content_public_key_from_sessions(const std::filesystem::path& sessions_folder);

// True when every content key stored in the key folder is held (or there
// is no key folder or no stored key).
bool check_content_key_fingerprints();

// Empties the whole store. For tests only.
void reset_key_store_for_tests();

}  // namespace tavik::sealfile
