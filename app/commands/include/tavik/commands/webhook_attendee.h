#pragma once
// An attendee row of a session manifest as a webhook payload lists it: the
// name, and the role exactly as the manifest holds it (the manifest writer
// puts "self" or "other" there, but any JSON value passes through
// unchanged).
//
// All functions are pure and may be called from any thread.

#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::commands {

struct Att {
  std::string display_name;
  json::Value role;  // null when absent
  bool operator==(const Att&) const = default;
};

const json::Record<Att>& json_record(json::Tag<Att>);

// The manifest's "attendees" at the reader's place: an array of rows, each
// an object or an array [display_name, role].
json::Result<std::vector<Att>> deserialize_att(json::Reader& reader);

}  // namespace tavik::commands
