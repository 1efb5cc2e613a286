/*
 * Finds the content keys of a folder from its file names and turns them into slots: one for each
 * 16-digit id, and at most one without an id. Each slot's public key comes from its "pub" file,
 * and an identified slot keeps that key only when the key's fingerprint equals the id. The same
 * fingerprint names the slot for a new key and matches private keys against slots, so changing it
 * would detach existing files from their keys.
 */
#include "tavik/sealfile/content_key_folder.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "tavik/base/base64.h"
#include "tavik/base/utf8.h"
#include "tavik/crypto/hash.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sealfile {

namespace {

constexpr std::string_view PREFIX = "content.";
constexpr std::array<std::string_view, 4> KEY_FILE_SUFFIXES = {"pub", "vault.json", "recovery.json",
                                                               "words.vault.json"};

bool is_key_file_suffix(std::string_view suffix) {
  return std::find(KEY_FILE_SUFFIXES.begin(), KEY_FILE_SUFFIXES.end(), suffix) != KEY_FILE_SUFFIXES.end();
}

// Upper-case digits are refused because key_fingerprint_hex() writes lower-case ones, and ids are
// compared as text.
bool is_lower_hex_id(std::string_view text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<PublicKey> read_public_key(const std::filesystem::path& path) {
  auto text = syncsafe::syncsafe_read(path);
  if (!text) return std::nullopt;
  auto decoded = base::base64_decode(base::trim_ascii_white(*text));
  if (!decoded || decoded->size() != 32) return std::nullopt;
  PublicKey key;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

}  // namespace

// Takes the first 8 bytes of the key's SHA-256, high half first: a byte 0x3a becomes "3a", which
// gives 16 digits in all.
std::string key_fingerprint_hex(const PublicKey& public_key) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  const auto digest = crypto::sha256(public_key);
  std::string out;
  out.reserve(16);
  for (std::size_t i = 0; i < 8; ++i) {
    out.push_back(DIGITS[digest[i] >> 4]);
    out.push_back(DIGITS[digest[i] & 15]);
  }
  return out;
}

std::filesystem::path content_key_path(const ContentKeySlot& slot, std::string_view suffix) {
  std::string name(PREFIX);
  if (slot.slot_id) {
    name += *slot.slot_id;
    name += '.';
  }
  name += suffix;
  return slot.folder / name;
}

std::vector<ContentKeySlot> load_content_key_folder(const std::filesystem::path& folder) {
  bool unidentified = false;
  std::set<std::string> ids;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // An error while opening or advancing ends the scan without being reported, so a missing folder
  // gives an empty list.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = base::utf8_lossy(it->path().filename().native());
    if (name.size() < 8 || !name.starts_with(PREFIX)) continue;
    const std::string_view rest = std::string_view(name).substr(PREFIX.size());
    // For "content.pub" the rest is "pub", which has no id. For
    // "content.0123456789abcdef.vault.json" the dot is at index 16 and the suffix starts at 17;
    // the length test keeps both accesses in range.
    if (is_key_file_suffix(rest)) {
      unidentified = true;
    } else if (rest.size() > 16 && rest[16] == '.' && is_key_file_suffix(rest.substr(17)) &&
               is_lower_hex_id(rest.substr(0, 16))) {
      ids.emplace(rest.substr(0, 16));
    }
  }

  std::vector<ContentKeySlot> slots;
  for (const std::string& id : ids) {
    ContentKeySlot slot{.folder = folder, .slot_id = id, .public_key = std::nullopt};
    // A missing, malformed or mismatching key does not drop the slot; it stays listed with its id
    // but without a public key.
    if (auto key = read_public_key(content_key_path(slot, "pub")); key && key_fingerprint_hex(*key) == id) {
      slot.public_key = *key;
    }
    slots.push_back(std::move(slot));
  }
  if (unidentified) {
    ContentKeySlot slot{.folder = folder, .slot_id = std::nullopt, .public_key = std::nullopt};
    slot.public_key = read_public_key(content_key_path(slot, "pub"));
    slots.push_back(std::move(slot));
  }

  // Trusted keys first, by fingerprint; an identified slot before the
  // unidentified one with the same key; slots without a key last.
  auto sort_key = [](const ContentKeySlot& slot) {
    std::optional<std::string> fingerprint = slot.slot_id;
    if (!fingerprint && slot.public_key) fingerprint = key_fingerprint_hex(*slot.public_key);
    // False sorts before true, so slots with a key lead. Among those without one, the unidentified
    // slot comes first, because an empty fingerprint sorts before any text.
    return std::tuple(!slot.public_key.has_value(), std::move(fingerprint), !slot.slot_id.has_value());
  };
  std::stable_sort(slots.begin(), slots.end(),
                   [&](const ContentKeySlot& a, const ContentKeySlot& b) { return sort_key(a) < sort_key(b); });
  return slots;
}

bool is_content_key_archived(const ContentKeySlot& slot) {
  std::error_code ec;
  // The marker is not among the key file suffixes, so on its own it creates no slot. A failed
  // query counts as not archived.
  return std::filesystem::is_regular_file(content_key_path(slot, "archived"), ec);
}

bool slot_matches_private_key(const ContentKeySlot& slot, const crypto::Key32& private_key) {
  const PublicKey derived = crypto::x25519_public_key(private_key);
  if (slot.public_key) return *slot.public_key == derived;
  // With neither key nor id there is nothing to compare, so true here means only that the slot
  // does not rule the key out.
  if (!slot.slot_id) return true;
  return key_fingerprint_hex(derived) == *slot.slot_id;
}

ContentKeySlot content_key_slot_for_public(const std::filesystem::path& folder, const PublicKey& public_key) {
  return ContentKeySlot{.folder = folder, .slot_id = key_fingerprint_hex(public_key), .public_key = public_key};
}

}  // namespace tavik::sealfile
