#pragma once
// The body of a phone's POST /hello as the desktop reads it: the sessions
// the phone holds, its signed tombstones and its profile records. Only the
// phone writes it. Members the desktop does not read ("v" and "device_id",
// which the version gate reads on its own) are skipped.
//
// Text maps keep one entry per key (a repeated key keeps its later value)
// and iterate in byte order of the keys.
//
// All functions are pure and may be called from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/sync/sync_records.h"

namespace tavik::sync {

using TextMap = std::map<std::string, std::string>;

// One session the phone reports.
struct HelloSession {
  std::string id;  // the phone's session id
  TextMap inputs;
  std::vector<std::string> artifacts;
  TextMap content;
  std::optional<std::string> audio;
  std::optional<std::string> meta;
  bool operator==(const HelloSession&) const = default;
};

struct HelloRequest {
  std::vector<HelloSession> sessions;
  std::vector<TombstoneRecord> tombstones;
  std::optional<TextMap> profile;
  bool operator==(const HelloRequest&) const = default;
};

const json::Record<HelloSession>& json_record(json::Tag<HelloSession>);
const json::Record<HelloRequest>& json_record(json::Tag<HelloRequest>);

// The three members at the reader's place: "sessions" (an array of
// sessions, each an object or an array), "tombstones" (an array of
// tombstone records) and "profile" (null or a map of text).
json::Result<std::vector<HelloSession>> deserialize_hello_session(json::Reader& reader);
json::Result<std::vector<TombstoneRecord>> deserialize_hello_tombstones(json::Reader& reader);
json::Result<std::optional<TextMap>> deserialize_hello_profile(json::Reader& reader);

// The whole body, object or array form; every member may be absent. Errors
// end in " at line L column C".
json::Result<HelloRequest> parse_hello_request(std::string_view body);

}  // namespace tavik::sync
