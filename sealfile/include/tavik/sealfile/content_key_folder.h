#pragma once
// The content-key files of a profile. Each content key (an X25519 key pair)
// is a slot: files named "content.<suffix>" for the one unidentified slot,
// or "content.<fingerprint>.<suffix>" for a slot identified by the
// fingerprint of its public key. The key files are "pub", "vault.json",
// "recovery.json" and "words.vault.json"; "archived" is a marker.
//
// Thread contract: pure reads of the folder; any thread. Nothing is cached.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_wrap.h"

namespace tavik::sealfile {

struct ContentKeySlot {
  std::filesystem::path folder;
  // The 16-digit fingerprint of an identified slot; none for the
  // unidentified slot.
  std::optional<std::string> slot_id;
  // Present only when the slot's "pub" file was read, decoded to 32 bytes
  // and (for an identified slot) matches the slot's fingerprint.
  std::optional<PublicKey> public_key;

  bool operator==(const ContentKeySlot&) const = default;
};

// The first 8 bytes of SHA-256(public key) as 16 lower-case hex digits.
std::string key_fingerprint_hex(const PublicKey& public_key);

// The path of one file of a slot; does not touch the disk.
std::filesystem::path content_key_path(const ContentKeySlot& slot, std::string_view suffix);

// The slots of the folder: slots with a trusted public key first, ordered
// by fingerprint (an identified slot before the unidentified one carrying
// the same key), then slots without one. Never fails: a folder that cannot
// be listed has no slots.
std::vector<ContentKeySlot> load_content_key_folder(const std::filesystem::path& folder);

// Whether the slot's "archived" marker is an existing regular file.
bool is_content_key_archived(const ContentKeySlot& slot);

// Whether the private key belongs to the slot: its public key equals the
// slot's; without a trusted public key, an unidentified slot accepts any
// key and an identified one compares fingerprints.
bool slot_matches_private_key(const ContentKeySlot& slot, const crypto::Key32& private_key);

// The identified slot for a new key pair.
ContentKeySlot content_key_slot_for_public(const std::filesystem::path& folder, const PublicKey& public_key);

}  // namespace tavik::sealfile
