#pragma once
// Signed tombstones: the note that a phone session was deleted on one side
// of a link and must not come back. The signature covers three lines, the
// tombstone label, the session id and the sequence number in decimal; the
// desktop numbers its own from the inbox's "tombstone_seq" counter. A
// stored tombstone is tombstones/<session>.<dev16>, the record's compact
// JSON, and is never removed.
//
// The import lock (finalize::session_folder_lock) orders applying a phone
// tombstone against imports and the library's deletions: the deletion
// holds it while it calls write_desktop_tombstone, apply_phone_tombstone
// takes it itself.
//
// Thread contract: any thread but the UI thread; blocking file I/O.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/json/error.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/sync_records.h"

namespace tavik::sync {

enum class TombstoneOutcome : std::uint8_t { Applied, Refused, NotSettled };

// label "\n" session "\n" seq.
std::string tombstone_signing_text(std::string_view session, std::uint64_t seq);
TombstoneRecord sign_tombstone(std::string_view session, std::uint64_t seq, std::string_view origin,
                               const SigningKey& key);
// v 1, a phone session id, and a valid signature by the key over the
// record's own session and seq. The origin is not compared.
bool verify_tombstone(const TombstoneRecord& record, std::string_view public_key_b64);
// One record, as an object (other members skipped, none twice) or an array.
json::Result<TombstoneRecord> read_tombstone_record(std::string_view bytes);

// The counter plus one (1 when it is missing or does not read); saved, and
// a failed save is logged. Call under the import lock.
std::uint64_t next_tombstone_seq(const std::filesystem::path& root);

// Removes the session's claim, staged files, refusal and received records
// for the device, then writes the tombstone file.
InboxResult entomb_session(const std::filesystem::path& root, std::string_view session, std::string_view device_id,
                           std::string_view record_bytes);

// The desktop's tombstone for a deleted library session that came from a
// phone; true when it was recorded. Every failure is a log line. Call
// under the import lock.
bool write_desktop_tombstone(const std::filesystem::path& root, std::string_view phone_session,
                             std::string_view library_session, std::string_view device_id,
                             std::string_view own_device_id, const SigningKey& key);

// Verifies the phone's tombstone, deletes the library session that came
// from that device, clears the inbox for the session and stores the
// tombstone; takes the import lock.
TombstoneOutcome apply_phone_tombstone(const std::filesystem::path& root, const std::filesystem::path& sessions_folder,
                                       const OriginMap& origins, std::string_view device_id,
                                       const TombstoneRecord& record, std::string_view public_key_b64);

}  // namespace tavik::sync
