#pragma once
// The desktop's answer to a phone's hello: which files of the phone's
// sessions it still needs, which artifacts it offers, which synced sessions
// it deleted, and the same wants and offers for the shared record sets and
// the per-session meta records. Also the signed header behind every offer
// and the reader of the tombstone a phone posts.
//
// The manifest is written compact with its members in protocol order, every
// member always present (an empty list as []). An offer's header is a
// compact object whose keys stand in byte order; the signature covers
// exactly those bytes, so a receiver verifies the decoded header_b64 and
// never a re-serialisation.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/json/json.h"
#include "tavik/sync/sync_records.h"

namespace tavik::sync {

// The sync protocol version this desktop speaks and demands of a phone.
inline constexpr std::uint32_t SYNC_PROTOCOL_VERSION = 5;
// The `session` of an offer that carries a shared record set.
inline constexpr std::string_view PROFILE_SESSION = "profile";

// A file of a phone session that the desktop asks the phone to upload.
struct FileWant {
  std::string session;  // the phone's session id
  std::string file;     // the file's name inside that session
  bool operator==(const FileWant&) const = default;
};

// An artifact the desktop offers, with its signed header.
struct ArtifactOffer {
  std::string artifact_id;  // "sha256:" and 64 lowercase hex digits of the plain bytes
  std::string session;      // the session id, or "profile" for a record set
  std::string name;         // the artifact's file name
  std::uint64_t size = 0;   // length of the plain bytes
  std::string header_b64;      // standard base64 of the header bytes
  std::string header_sig_b64;  // standard base64 of the 64-byte Ed25519 signature over them
  bool operator==(const ArtifactOffer&) const = default;
};

struct SyncManifest {
  std::uint32_t v = SYNC_PROTOCOL_VERSION;
  std::vector<FileWant> wants;
  std::vector<ArtifactOffer> offers;
  std::vector<TombstoneRecord> tombstones;
  std::vector<std::string> profile_wants;  // "tags.json", "contacts.json", "voices.json"
  std::vector<ArtifactOffer> profile_offers;
  std::vector<std::string> meta_wants;  // session ids as the hello named them
  std::vector<ArtifactOffer> meta_offers;
  bool operator==(const SyncManifest&) const = default;
};

const json::Record<FileWant>& json_record(json::Tag<FileWant>);
const json::Record<ArtifactOffer>& json_record(json::Tag<ArtifactOffer>);
const json::Record<SyncManifest>& json_record(json::Tag<SyncManifest>);

// The compact body of the answer to a hello.
json::Result<std::string> serialize_sync_manifest(const SyncManifest& manifest);

// "sha256:" followed by the lowercase hex SHA-256 of the bytes.
std::string artifact_digest(std::span<const std::uint8_t> bytes);

// The header text of an artifact: v 5, artifact_id, session, name and size,
// then each member of `further` (one named like a base member replaces it),
// written compact with keys in byte order. Fails only on a further member
// that cannot be written.
json::Result<std::string> artifact_header_text(std::string_view artifact_id, std::string_view session,
                                               std::string_view name, std::uint64_t size,
                                               const json::Object& further);

// Builds the offer of one artifact: digests and measures `plain`, makes the
// header with `further`, and signs its bytes with the desktop's Ed25519
// sync identity seed.
json::Result<ArtifactOffer> sign_record_set(std::string_view session, std::string_view name,
                                            std::span<const std::uint8_t> plain, const json::Object& further,
                                            const crypto::Key32& identity_seed);

// The same for an artifact already digested and measured (an id and size
// known from a cache of its file), without its bytes.
json::Result<ArtifactOffer> sign_artifact_header(std::string_view session, std::string_view name,
                                                 std::string_view artifact_id, std::uint64_t size,
                                                 const json::Object& further, const crypto::Key32& identity_seed);

// Reads the body of a posted tombstone: one JSON object (members in any
// order, unknown members skipped, a repeated member or an absent one
// refused), with only whitespace around it. Errors end in
// " at line L column C".
json::Result<TombstoneRecord> deserialize_tombstone_record(std::string_view body);

}  // namespace tavik::sync
