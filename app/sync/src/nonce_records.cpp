#include "tavik/sync/nonce_records.h"

namespace tavik::sync {

const json::Record<NonceSet>& json_record(json::Tag<NonceSet>) {
  static const json::Record<NonceSet> record("NonceSet", {json::field<&NonceSet::seen>("seen").defaulted()});
  return record;
}

json::Result<SeenNonces> deserialize_nonce_seen(json::Reader& reader) { return json::read_from<SeenNonces>(reader); }

json::Result<NonceSet> parse_nonce_set(std::string_view text) { return json::read<NonceSet>(text); }

json::Result<std::string> serialize_nonce_set(const NonceSet& nonces) {
  return json::write(nonces, json::Style::Compact);
}

}  // namespace tavik::sync
