#pragma once
// The voice set the desktop and its paired phones exchange as voices.json:
// the live voices with their samples, the markers of samples removed from a
// voice, and the tombstones of deleted voices. The desktop keeps the same
// content inside the key vault (voiceprints, voice_removed, voice_deleted,
// voices_extra); samples, removal markers and tombstones are the vault's own
// types. Members this version does not name are kept in `extra` at every
// level and written back.
//
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/value.h"
#include "tavik/vault/tombstone.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::sync {

// One voice as phones see it: a voiceprint without the desktop-only
// address, session list and legacy embeddings.
struct Voice {
  std::string id;
  std::string display_name;
  std::optional<std::string> contact_id;
  std::int64_t created_at_unix_seconds = 0;
  std::optional<std::int64_t> updated_at_unix_seconds;
  std::vector<vault::Sample> samples;
  json::Object extra;
  bool operator==(const Voice&) const = default;
};

struct VoicesFile {
  std::uint32_t schema_version = 1;
  std::vector<Voice> voices;
  std::vector<vault::Removed> removed;
  std::vector<vault::Tombstone> deleted;
  json::Object extra;
  bool operator==(const VoicesFile&) const = default;
};

}  // namespace tavik::sync
