/*
 * Finds which content public key a key folder uses and checks the held keys against its slots. The
 * slots are consulted first; only a folder without any falls back to the key.json files of its
 * sessions. These functions read the disk without the store's lock, and nothing found here is
 * cached.
 */
#include <algorithm>

#include "key_store_state.h"
#include "tavik/base/utf8.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/content_key_folder.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sealfile {

namespace {

std::string slot_fingerprint(const ContentKeySlot& slot) {
  if (slot.slot_id) return *slot.slot_id;
  if (slot.public_key) return key_fingerprint_hex(*slot.public_key);
  // An empty result means the slot has neither an id nor a public key, which
  // check_content_key_fingerprints counts as not held.
  return {};
}

}  // namespace

std::optional<PublicKey> content_public_key_from_sessions(const std::filesystem::path& sessions_folder) {
  std::optional<PublicKey> agreed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(sessions_folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::filesystem::path key_path = it->path() / KEY_FILE_NAME;
    std::error_code file_ec;
    if (!std::filesystem::is_regular_file(key_path, file_ec)) continue;
    auto bytes = syncsafe::syncsafe_read(key_path);
    // The answer has to be unanimous: one unreadable or malformed key.json, or keys A, A, B across
    // three sessions, gives no key at all. Entries without a key.json are skipped.
    if (!bytes) return std::nullopt;
    auto key = key_file_content_public_key(*bytes);
    if (!key) return std::nullopt;
    if (agreed && *agreed != *key) return std::nullopt;
    agreed = *key;
  }
  return agreed;
}

std::optional<PublicKey> find_content_public_key(const std::filesystem::path& key_folder,
                                                 const std::optional<std::string>& active_marker_name) {
  const std::vector<ContentKeySlot> slots = load_content_key_folder(key_folder);
  if (slots.empty()) return content_public_key_from_sessions(key_folder / "sessions");
  std::vector<PublicKey> candidates;
  for (const ContentKeySlot& slot : slots) {
    if (slot.public_key && !is_content_key_archived(slot)) candidates.push_back(*slot.public_key);
  }
  // Archived keys are considered only when no other slot has a public key.
  if (candidates.empty()) {
    for (const ContentKeySlot& slot : slots) {
      if (slot.public_key) candidates.push_back(*slot.public_key);
    }
  }
  if (active_marker_name) {
    if (auto marker = syncsafe::syncsafe_read_to_string(key_folder / *active_marker_name)) {
      // Trimmed so that a trailing newline in the marker file does not spoil the comparison. A
      // marker naming a key outside `candidates` has no effect, and the first candidate is used.
      const std::string_view wanted = base::trim_ascii_white(*marker);
      for (const PublicKey& key : candidates) {
        if (key_fingerprint_hex(key) == wanted) return key;
      }
    }
  }
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

bool check_content_key_fingerprints() {
  detail::KeyState& state = detail::key_state();
  std::vector<std::string> held;
  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard lock(state.mutex);
    // Fingerprints are copied out so the folder can be loaded after the lock is released.
    for (const crypto::Key32& key : state.content_keys) held.push_back(key_fingerprint_hex(crypto::x25519_public_key(key)));
    folder = state.key_folder;
  }
  if (!folder) return true;
  const std::vector<ContentKeySlot> slots = load_content_key_folder(*folder);
  if (slots.empty()) return true;
  if (held.empty()) return false;
  // Checked in one direction: with a, b and c held, slots a and b pass, while slots a and d fail.
  // Extra held keys do not matter.
  for (const ContentKeySlot& slot : slots) {
    const std::string fingerprint = slot_fingerprint(slot);
    if (fingerprint.empty() || std::find(held.begin(), held.end(), fingerprint) == held.end()) return false;
  }
  return true;
}

}  // namespace tavik::sealfile
