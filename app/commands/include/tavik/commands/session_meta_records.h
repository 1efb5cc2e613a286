#pragma once
// The editable meta of a session (meta.json in its folder): the title, the
// tags and dismissed tag suggestions, and the names given to speakers. Each
// editable value carries the Unix time of its last change, so a desktop and
// its phones can edit one session independently and merge the results.
// Members this version does not name are kept in `extra` on every object
// and written back on the next save.
//
// This is the reader; pure, any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::commands {

// A value with the time it was last set.
struct StampedValue {
  std::string value;
  std::int64_t updated_at_unix_seconds = 0;
  json::Object extra;
  bool operator==(const StampedValue&) const = default;
};

// Whether a tag is assigned (or a suggestion dismissed); false records that
// it was undone, so the undo survives a merge.
struct Membership {
  bool on = false;
  std::int64_t updated_at_unix_seconds = 0;
  json::Object extra;
  bool operator==(const Membership&) const = default;
};

struct SpeakerName {
  std::string display_name;
  std::optional<std::string> contact_id;  // the contact the speaker is linked to
  std::int64_t updated_at_unix_seconds = 0;
  json::Object extra;
  bool operator==(const SpeakerName&) const = default;
};

// Tag id to its membership.
using Memberships = std::map<std::string, Membership>;

struct SessionMeta {
  std::uint32_t schema_version = 1;
  std::optional<StampedValue> title;
  Memberships tag_ids;
  Memberships dismissed_suggested_tag_ids;
  // Diarization run id to speaker label to the name given.
  std::map<std::string, std::map<std::string, SpeakerName>> speaker_maps;
  json::Object extra;
  bool operator==(const SessionMeta&) const = default;
};

const json::Record<StampedValue>& json_record(json::Tag<StampedValue>);
const json::Record<Membership>& json_record(json::Tag<Membership>);
const json::Record<SpeakerName>& json_record(json::Tag<SpeakerName>);
const json::Record<SessionMeta>& json_record(json::Tag<SessionMeta>);

// Reads a meta file: one JSON object. Errors end in " at line L column C".
json::Result<SessionMeta> parse_session_meta(std::string_view bytes);

// Reads one object of tag id to Membership at the reader's position (a
// later repeat of a tag id replaces the earlier entry).
json::Result<Memberships> deserialize_membership(json::Reader& reader);

}  // namespace tavik::commands
