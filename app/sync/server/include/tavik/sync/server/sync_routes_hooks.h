#pragma once
// What the sync routes ask of the exchange and the import: the hello reply,
// the artifacts a phone may fetch, the staged progress of a session and the
// start of the import worker. Each is a hook so the server does not depend
// on them; a hook left empty makes its route answer that it cannot serve
// (hello 503, artifact 404) and starts nothing.
//
// Thread contract: the hooks run on request workers, several at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::sync {

struct HelloReplyRequest {
  std::string device_id;
  std::string phone_ed25519_pub_b64;
  std::string body;  // the hello request as received
};

// A phone tombstone the hello applied: the library session it removed and
// whether the desktop had claimed the phone session.
struct AppliedHelloTombstone {
  std::string library_session;
  std::string phone_session;
  bool claimed = false;
};

struct HelloReply {
  std::string body;                // the serialised manifest
  std::vector<std::string> wants;  // "<session>/<file>", for the log line
  std::vector<AppliedHelloTombstone> applied;
};

enum class HelloReplyFailure : std::uint8_t {
  Unreadable,       // the body is no hello request: 400
  Refused,          // any other refusal: 426 {"v":5}
  Unserialisable,   // the reply could not be written: 500
};

struct SyncRouteHooks {
  std::function<std::expected<HelloReply, HelloReplyFailure>(const HelloReplyRequest&)> build_hello_reply;
  // The artifact's bytes, from the requesting device's sessions and the
  // profile record sets only.
  std::function<std::optional<std::string>(std::string_view device_id, std::string_view artifact_id)> read_artifact;
  // Received and total audio files of a staged session, when known.
  std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(std::string_view device_id,
                                                                       std::string_view session)>
      staged_progress;
  // Starts the import worker for the device when there is work.
  std::function<void(std::string_view device_id)> start_import;
  // The library's sessions folder (tombstones remove sessions from it).
  std::filesystem::path sessions_folder;
};

}  // namespace tavik::sync
