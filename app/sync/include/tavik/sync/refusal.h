#pragma once
// The inbox's note that a phone session cannot be imported. The inbox writes
// it; this is its reader. A note that cannot be parsed is treated as absent
// by the callers.
//
// Pure; any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::sync {

enum class RefusalReason : std::uint8_t { Sealed, Unsupported, Undecodable };

struct Refusal {
  std::string device_id;
  RefusalReason reason = RefusalReason::Sealed;
  std::map<std::string, std::string> inputs;
  bool operator==(const Refusal&) const = default;
};

const json::UnitEnum<RefusalReason>& json_enum(json::Tag<RefusalReason>);
const json::Record<Refusal>& json_record(json::Tag<Refusal>);

// An object (unknown members dropped) or an array of the three values in
// the order device_id, reason, inputs. Errors end in " at line L column C".
json::Result<Refusal> parse_refusal(std::string_view bytes);

// One reason at the reader's place: "sealed", "unsupported" or
// "undecodable", or the one-member object {"sealed": null}.
json::Result<RefusalReason> deserialize_refusal_reason(json::Reader& reader);

}  // namespace tavik::sync
