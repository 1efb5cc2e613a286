#pragma once
// The replay guard: every nonce a paired device's signed requests carried,
// accepted once per device, kept in the plain file
// "sync.<machine id>.nonces.json" of the profile. A nonce stays until its
// device is pruned at unpair.
//
// A nonce file that does not parse is never overwritten: it is renamed
// aside (the warning names the new name) and the guard starts empty. When
// it cannot be set aside, nothing is written and every nonce is refused
// until it can, since starting over would accept replays of what it held.
// A nonce that cannot be recorded is refused too.
//
// Durability: the file is replaced whole (a reader sees the old record or
// the new), its bytes written out before the rename, but not flushed by
// itself. The request a nonce admits stores its effect next, on the same
// file system, and flushes it (an uploaded file, the hello's records, a
// tombstone); the journal commit that flush forces carries the record's
// rename too. So an upload costs one flush, and the record on the disk is
// never older than the effects it admitted. A request that stores nothing
// leaves its nonce to the file system's next commit; a power cut before it
// could let only such a request be replayed.
//
// Concurrency: one process-wide lock is held across each load, change and
// save, so two requests with the same nonce cannot both pass.
//
// Thread contract: any thread; blocking file I/O.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/nonce_records.h"

namespace tavik::sync {

// A longer nonce is refused before it is recorded, so one request cannot
// grow the file by an unbounded amount.
inline constexpr std::size_t MAX_NONCE_BYTES = 256;

std::filesystem::path nonce_file_path(const std::filesystem::path& profile);

// The set in the file: empty, without a word, when the file is missing or
// cannot be read; empty with a warning (and the file set aside) when it
// does not parse.
NonceSet load_nonce_set(const std::filesystem::path& path);

// Writes the compact form atomically, without a flush of its own: Io when
// writing fails.
AppResult<void> save_nonce_set(const NonceSet& nonces, const std::filesystem::path& path);

// Adds the nonce to the device's set; true when it was not there.
bool nonce_set_insert(NonceSet& nonces, std::string_view device_id, std::string_view nonce);
// Keeps the listed devices' sets and drops every other.
void nonce_set_retain_devices(NonceSet& nonces, std::span<const std::string> keep);

// True when the nonce was new for the device and is now recorded. False
// for a repeated nonce, one over MAX_NONCE_BYTES, or one that could not be
// recorded (a warning says why).
bool check_and_record_nonce(const std::filesystem::path& profile, std::string_view device_id, std::string_view nonce);

// Keeps only the listed devices' nonces and rewrites the file; a failure is
// a warning.
void prune_device_nonces(const std::filesystem::path& profile, std::span<const std::string> keep);

}  // namespace tavik::sync
