/*
 * Reads and writes the record of seen nonces. Two shapes are accepted, an object and an older
 * array, but serialize_nonce_set writes from the object table only.
 */
#include "tavik/sync/nonce_records.h"

namespace tavik::sync {

namespace {

// The array form holds the map alone, as older records were written:
// [{"A":["x"]}].
struct SeenOnly {
  SeenNonces seen;
};

const json::Record<SeenOnly>& json_record(json::Tag<SeenOnly>) {
  static const json::Record<SeenOnly> record("NonceSet", {json::field<&SeenOnly::seen>("seen").defaulted()});
  return record;
}

}  // namespace

// Restricted to objects because the array form is handled by parse_nonce_set through SeenOnly,
// whose single field fixes what an array may hold.
const json::Record<NonceSet>& json_record(json::Tag<NonceSet>) {
  static const json::Record<NonceSet> record =
      json::Record<NonceSet>("NonceSet",
                             {json::field<&NonceSet::seen>("seen").defaulted(),
                              json::field<&NonceSet::lost_at_unix>("lost_at_unix").defaulted().read_only(),
                              json::field<&NonceSet::generation>("generation").defaulted().read_only()})
          .object_only();
  return record;
}

const json::UnitEnum<PairAgainReason>& json_enum(json::Tag<PairAgainReason>) {
  static const json::UnitEnum<PairAgainReason> names{{"nonces_lost", PairAgainReason::NoncesLost},
                                                     {"nonces_full", PairAgainReason::NoncesFull}};
  return names;
}

json::Result<SeenNonces> deserialize_nonce_seen(json::Reader& reader) { return json::read_from<SeenNonces>(reader); }

// The first character that is not JSON white space picks the shape. For [{"A":["x"]}] it is '[',
// so the map becomes `seen`, with no loss time and generation 0. Empty or blank text falls through
// to the object reader, which reports the error.
json::Result<NonceSet> parse_nonce_set(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && text[first] == '[') {
    auto seen = json::read<SeenOnly>(text);
    if (!seen) return std::unexpected(seen.error());
    return NonceSet{.seen = std::move(seen->seen), .lost_at_unix = std::nullopt, .generation = 0};
  }
  return json::read<NonceSet>(text);
}

json::Result<std::string> serialize_nonce_set(const NonceSet& nonces) {
  return json::write(nonces, json::Style::Compact);
}

}  // namespace tavik::sync
