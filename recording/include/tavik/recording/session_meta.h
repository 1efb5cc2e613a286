#pragma once
// Reading meta.json of a session folder: the facts of a session that the
// user edits (title, tags, dismissed tag suggestions, speaker names per
// diarization run), each with the unix time of its last change. Members
// this version does not name are kept in `extra` at every level, so a read
// followed by a write gives them back.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::recording {

// The title with the time it was set.
struct MetaCell {
  std::string value;
  std::int64_t updated_at_unix_seconds = 0;
  json::Object extra;
  bool operator==(const MetaCell&) const = default;
};

// A tag on the session (or a dismissed suggestion); off records an undo.
struct MetaMembership {
  bool on = false;
  std::int64_t updated_at_unix_seconds = 0;
  json::Object extra;
  bool operator==(const MetaMembership&) const = default;
};

// The name given to one cluster of one diarization run.
struct MetaSpeaker {
  std::string display_name;
  std::optional<std::string> contact_id;
  std::int64_t updated_at_unix_seconds = 0;
  json::Object extra;
  bool operator==(const MetaSpeaker&) const = default;
};

using MetaMemberships = std::map<std::string, MetaMembership>;
// Diarization run id to cluster id (decimal text) to the speaker's name.
using MetaSpeakerMaps = std::map<std::string, std::map<std::string, MetaSpeaker>>;

struct SessionMeta {
  std::uint32_t schema_version = 1;
  std::optional<MetaCell> title;
  MetaMemberships tag_ids;
  MetaMemberships dismissed_suggested_tag_ids;
  MetaSpeakerMaps speaker_maps;
  json::Object extra;
  bool operator==(const SessionMeta&) const = default;
};

const json::Record<MetaCell>& json_record(json::Tag<MetaCell>);
const json::Record<MetaMembership>& json_record(json::Tag<MetaMembership>);
const json::Record<MetaSpeaker>& json_record(json::Tag<MetaSpeaker>);
const json::Record<SessionMeta>& json_record(json::Tag<SessionMeta>);

// Reads the (unsealed) bytes of meta.json. Errors end in " at line L
// column C".
json::Result<SessionMeta> deserialize_session_meta(std::string_view bytes);

// The values of tag_ids / dismissed_suggested_tag_ids and of speaker_maps,
// read at the reader's position.
json::Result<MetaMemberships> read_membership_map(json::Reader& reader);
json::Result<MetaSpeakerMaps> read_speaker_maps(json::Reader& reader);

}  // namespace tavik::recording
