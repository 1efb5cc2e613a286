#pragma once
// The desktop's answer to a phone's POST /hello. It applies the phone's
// tombstones, re-links sessions whose audio the desktop already holds,
// decides for each listed session whether the desktop wants files from the
// phone, has nothing to do, or offers finished results (recording that
// decision in the session's claim), answers the profile and meta records,
// and takes in the phone's waiting meta records.
//
// Thread contract: the request workers, several hellos at once; each
// session's decision runs under import_record_lock. Blocking file work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/sync_manifest_records.h"

namespace tavik::sync {

struct HelloContext {
  std::filesystem::path inbox_root;
  std::filesystem::path sessions_folder;  // its parent is the profile
  std::string device_id;                  // of the signed request
  std::string phone_public_key_b64;       // Ed25519, from the device's pairing
  SigningKey signing;
  IdentityX25519Secret opening;
  std::optional<std::string> voices_record;  // the desktop's voices record, when the vault holds voices
  std::int64_t now = 0;                      // unix seconds
  // The sync import's part, each left empty until that side provides it:
  // moves a library session over to this device when it holds the
  // session's audio (true when a link changed), and names the audio files
  // of a staged session still to upload (none without a readable staged
  // manifest).
  std::function<bool(const std::filesystem::path& inbox_root, const std::filesystem::path& sessions_folder,
                     const OriginMap& origins, std::string_view device_id, std::string_view session,
                     std::string_view audio_digest)>
      import_phone_audio;
  std::function<std::optional<std::vector<std::string>>(const std::filesystem::path& inbox_root,
                                                        std::string_view device_id, std::string_view session,
                                                        const IdentityX25519Secret& opening)>
      restage_session;
};

// A phone tombstone the hello applied.
struct AppliedTombstone {
  std::string session;          // the phone session id
  std::string library_session;  // the linked library session, else the phone session id
  bool claimed = false;         // the session was claimed before the tombstone
};

struct HelloOutcome {
  SyncManifest manifest;
  std::vector<AppliedTombstone> applied;
};

// Refusal codes: those of the version gate (0 desktop out of date, 1 phone
// out of date, 2 malformed), and 2 for a body that is no hello request.
inline constexpr int HELLO_DESKTOP_STALE = 0;
inline constexpr int HELLO_PHONE_STALE = 1;
inline constexpr int HELLO_MALFORMED = 2;

std::expected<HelloOutcome, int> build_hello_reply(const HelloContext& context, std::string_view body);

}  // namespace tavik::sync
