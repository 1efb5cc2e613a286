#pragma once
// Tombstone: the marker of a deleted record, kept so that a paired device
// learns of the deletion. Used by the key vault's deleted voices and by the
// `deleted` lists of the tags file, the contacts file and the voice set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::vault {

struct Tombstone {
  std::string id;                   // id of the deleted record
  std::int64_t at = 0;              // unix seconds of the deletion
  std::optional<std::string> into;  // the record the deleted one was merged into
  // Members this version does not name, written back after the known ones.
  json::Object extra;
  bool operator==(const Tombstone&) const = default;
};

const json::Record<Tombstone>& json_record(json::Tag<Tombstone>);

// Sets the member `deleted` of an object being assembled to one object per
// tombstone, in list order, replacing an earlier value. The object keeps
// its members in name order, so each tombstone's members come out as `at`,
// `id`, `into` merged in name order with its extra members.
void serialize_tombstone(const std::vector<Tombstone>& tombstones, json::Object& target);

// Reads the value of a `deleted` member at the reader's position: an array
// of tombstone objects ("expected a sequence", "expected struct Tombstone").
json::Result<std::vector<Tombstone>> deserialize_tombstone(json::Reader& reader);

}  // namespace tavik::vault
