/*
 * Maps tombstones to and from JSON: one field table serves both the "deleted" array written into
 * an object and the list read back from a reader.
 */
#include "tavik/vault/tombstone.h"

namespace tavik::vault {

// The table is built on the first call and shared by reference afterwards. A tombstone with no
// into is written without that key.
const json::Record<Tombstone>& json_record(json::Tag<Tombstone>) {
  static const json::Record<Tombstone> record("Tombstone", {
                                                               json::field<&Tombstone::id>("id"),
                                                               json::field<&Tombstone::at>("at"),
                                                               json::field<&Tombstone::into>("into").omit_none(),
                                                               json::extra<&Tombstone::extra>(),
                                                           });
  return record;
}

void serialize_tombstone(const std::vector<Tombstone>& tombstones, json::Object& target) {
  json::Array deleted;
  deleted.reserve(tombstones.size());
  for (const Tombstone& tombstone : tombstones) {
    // A tombstone holds text, integers and kept values only, so turning it
    // into a value cannot fail.
    deleted.push_back(json::to_value(tombstone).value());
  }
  // Replaces a "deleted" member the target already has; with no tombstones an empty array is still
  // written.
  target.insert_or_assign("deleted", json::Value(std::move(deleted)));
}

json::Result<std::vector<Tombstone>> deserialize_tombstone(json::Reader& reader) {
  std::vector<Tombstone> tombstones;
  // A failed read returns here, so a partly filled list never reaches the caller.
  TRY(json::Codec<std::vector<Tombstone>>::read(reader, tombstones));
  return tombstones;
}

}  // namespace tavik::vault
