#pragma once
// DecryptedKeys: the plaintext of keys.vault.json, the profile's private
// configuration that is not meeting content. The vault holds it while it is
// unlocked and rewrites the whole file, sealed, after every change.
//
// All functions are pure and may be called from any thread; the vault
// serialises access to the record itself.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/json/json.h"
#include "tavik/vault/calendar_subscription.h"
#include "tavik/vault/integration.h"
#include "tavik/vault/provider_config.h"
#include "tavik/vault/secret_text.h"
#include "tavik/vault/tombstone.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::vault {

// The version a new vault is created with.
inline constexpr std::uint32_t DECRYPTED_KEYS_SCHEMA_VERSION = 4;

// The five lists below are tolerant: an element this version cannot read
// (a newer version's integration kind, say) does not lock the user out. It
// is left out of its typed list, kept as read in the list's `_unread`
// member, and written back at the end of that list.
struct DecryptedKeys {
  std::uint32_t schema_version = DECRYPTED_KEYS_SCHEMA_VERSION;
  Providers providers;
  std::vector<Integration> integrations;
  json::UnreadElements integrations_unread;
  std::vector<Voiceprint> voiceprints;
  json::UnreadElements voiceprints_unread;
  // The vault's copy of the voice set exchanged with paired phones: removed
  // samples, deleted voices, and the set's members this version does not
  // interpret.
  std::vector<Removed> voice_removed;
  json::UnreadElements voice_removed_unread;
  std::vector<Tombstone> voice_deleted;
  json::UnreadElements voice_deleted_unread;
  json::Object voices_extra;
  std::vector<CalendarSubscription> calendar_subscriptions;
  json::UnreadElements calendar_subscriptions_unread;
  std::optional<SecretText> mcp_token;  // the MCP server's bearer token
  // Top-level members a newer version wrote, put back by the next rewrite.
  json::Object extra;
  bool operator==(const DecryptedKeys&) const = default;
};

const json::Record<DecryptedKeys>& json_record(json::Tag<DecryptedKeys>);

// The compact text of the record, in a buffer wiped when released. Fails
// when an embedding holds a non-finite value (NON_FINITE_EMBEDDING_MESSAGE):
// such a document could not be read back.
json::Result<crypto::SecretBytes> serialize_decrypted_keys(const DecryptedKeys& keys);

// Reads the decrypted plaintext of keys.vault.json. Each list element kept
// unread is logged at WARN with its list and position, never its content.
json::Result<DecryptedKeys> parse_decrypted_keys(std::string_view plaintext);

}  // namespace tavik::vault
