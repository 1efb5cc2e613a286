#pragma once
// Reading voices.json, the voice set a paired phone sends: the record
// tables of VoicesFile and Voice, and the whole-document reader the merge
// of the phone's records calls.
//
//   sync::VoicesFile phone = TRY(sync::read_voices_file(bytes));
//
// `schema_version` is required (any u32); `voices`, `removed` and `deleted`
// may be absent (empty) but never null; a voice needs `id`, `display_name`
// and `created_at_unix_seconds`; `contact_id` and `updated_at_unix_seconds`
// may be absent or null. A member named twice fails ("duplicate field
// `id`"); members of other names go into the object's `extra` with their
// value as written (the last one when a name repeats), integers staying
// integers and floats floats. Every failure ends the read: no partial set.
//
// Pure functions; any thread.

#include <string_view>

#include "tavik/json/json.h"
#include "tavik/sync/voices_file.h"

namespace tavik::sync {

const json::Record<Voice>& json_record(json::Tag<Voice>);
const json::Record<VoicesFile>& json_record(json::Tag<VoicesFile>);

// The whole document: one object (anything else is "invalid type: …,
// expected struct VoicesFile"), then nothing but whitespace. Errors end in
// " at line L column C".
json::Result<VoicesFile> read_voices_file(std::string_view bytes);

}  // namespace tavik::sync
