/*
 * Maps the body of a hello request to its structs and back through static field tables.
 * parse_hello_request reads a whole body, with each session decoded through the HelloSession
 * table; the deserialize functions read a single member's value from a reader that the caller has
 * already placed there.
 */
#include "tavik/sync/hello_records.h"

namespace tavik::sync {

// Only the id is required. The other members are marked defaulted, so a session that leaves them
// out still parses and keeps the struct's initial values.
const json::Record<HelloSession>& json_record(json::Tag<HelloSession>) {
  static const json::Record<HelloSession> record("HelloSession",
                                                 {
                                                     json::field<&HelloSession::id>("id"),
                                                     json::field<&HelloSession::inputs>("inputs").defaulted(),
                                                     json::field<&HelloSession::artifacts>("artifacts").defaulted(),
                                                     json::field<&HelloSession::content>("content").defaulted(),
                                                     json::field<&HelloSession::audio>("audio").defaulted(),
                                                     json::field<&HelloSession::meta>("meta").defaulted(),
                                                 });
  return record;
}

// No member is required here, so an empty object is a valid request. Neither the protocol version
// nor the device id is in this table, so a caller that needs them must read them separately.
const json::Record<HelloRequest>& json_record(json::Tag<HelloRequest>) {
  static const json::Record<HelloRequest> record("HelloRequest",
                                                 {
                                                     json::field<&HelloRequest::sessions>("sessions").defaulted(),
                                                     json::field<&HelloRequest::tombstones>("tombstones").defaulted(),
                                                     json::field<&HelloRequest::profile>("profile").defaulted(),
                                                 });
  return record;
}

json::Result<std::vector<HelloSession>> deserialize_hello_session(json::Reader& reader) {
  return json::read_from<std::vector<HelloSession>>(reader);
}

json::Result<std::vector<TombstoneRecord>> deserialize_hello_tombstones(json::Reader& reader) {
  return json::read_from<std::vector<TombstoneRecord>>(reader);
}

// The optional lets the value be null as well as a map, unlike the two lists above.
json::Result<std::optional<TextMap>> deserialize_hello_profile(json::Reader& reader) {
  return json::read_from<std::optional<TextMap>>(reader);
}

json::Result<HelloRequest> parse_hello_request(std::string_view body) { return json::read<HelloRequest>(body); }

}  // namespace tavik::sync
