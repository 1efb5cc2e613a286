/*
 * Maps a device's refusal of certain inputs, with its reason, between JSON and structs.
 */
#include "tavik/sync/refusal.h"

namespace tavik::sync {

// These strings are the wire names of the reasons. A new reason needs an entry here before it can
// be read or written by name.
const json::UnitEnum<RefusalReason>& json_enum(json::Tag<RefusalReason>) {
  static const json::UnitEnum<RefusalReason> names{{"sealed", RefusalReason::Sealed},
                                                   {"unsupported", RefusalReason::Unsupported},
                                                   {"undecodable", RefusalReason::Undecodable}};
  return names;
}

const json::Record<Refusal>& json_record(json::Tag<Refusal>) {
  static const json::Record<Refusal> record("Refusal", {
                                                           json::field<&Refusal::device_id>("device_id"),
                                                           json::field<&Refusal::reason>("reason"),
                                                           json::field<&Refusal::inputs>("inputs"),
                                                       });
  return record;
}

// The device id, reason and inputs are all required, since none is marked defaulted; an absent one
// gives an error instead of a half-filled refusal.
json::Result<Refusal> parse_refusal(std::string_view bytes) { return json::read<Refusal>(bytes); }

json::Result<RefusalReason> deserialize_refusal_reason(json::Reader& reader) {
  return json::read_from<RefusalReason>(reader);
}

}  // namespace tavik::sync
