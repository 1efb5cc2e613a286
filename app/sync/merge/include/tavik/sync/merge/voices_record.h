#pragma once
// The voices record set as it travels to and from paired phones
// (voices.json): built from the opened key vault on each request, never
// stored as a file on the desktop. Its bytes are compact JSON with every
// object's members in name order and every list in canonical order, so the
// same voices give the same bytes and digest whatever order the vault keeps
// them in. What only the desktop keeps of a voiceprint (address, older
// embeddings, sessions) stays out of it.
//
// Pure functions; any thread. The caller holds the vault's decrypted-keys
// lock while it reads the keys.

#include <optional>
#include <string>
#include <string_view>

#include "tavik/json/error.h"
#include "tavik/sync/voices_file.h"
#include "tavik/vault/decrypted_keys.h"

namespace tavik::sync {

// The vault's voices, removal markers, voice tombstones and set members,
// in vault order.
VoicesFile voices_file_from_vault(const vault::DecryptedKeys& keys);

// The record's bytes, from a canonical copy of the set.
json::Result<std::string> serialize_voices_file(const VoicesFile& file);

// The desktop's voices record, or none when the vault holds no voice data
// at all (then there is nothing to compare or offer).
std::optional<std::string> voices_record_bytes(const vault::DecryptedKeys& keys);

// A received record: one object, a member named twice, a missing required
// member or trailing text is an error; unknown members are kept.
json::Result<VoicesFile> parse_voices_file(std::string_view bytes);

}  // namespace tavik::sync
