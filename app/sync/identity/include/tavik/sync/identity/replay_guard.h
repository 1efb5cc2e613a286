#pragma once
// The replay guard: every nonce a paired device's signed requests carried,
// accepted once per device, kept in the plain file
// "sync.<machine id>.nonces.json" of the profile. A nonce stays until its
// device is pruned at unpair: the signed text carries no time, so no age
// tells an old request from a new one, and a nonce dropped earlier would
// let the request that carried it be played again.
//
// The guard fails closed. Only a missing file is an empty record. A file
// that cannot be read (any other error) is left alone and every signed
// request is refused until it reads again. A file that reads but does not
// parse (empty, torn, garbage) is kept under a name of its own
// (".unreadable-N") and a fresh record takes its place that notes when the
// loss was found (lost_at_unix): the phones paired until then are refused
// until they are paired again, since any of their earlier requests could
// now be replayed; a phone paired later is served. When the damaged file
// cannot be kept aside it stays where it is and every request is refused.
// Each of these is logged once while it lasts (per phone for a refusal).
//
// Size: the record is read and rewritten whole for every signed request, so
// each phone's nonces may take at most MAX_NONCE_RECORD_BYTES_PER_DEVICE of
// it; a phone that would pass that is refused (logged once) until it is
// paired again, which starts its record afresh.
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
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/nonce_records.h"
#include "tavik/sync/sync_clock.h"

namespace tavik::sync {

// A longer nonce is refused before it is recorded, so one request cannot
// grow the file by an unbounded amount.
inline constexpr std::size_t MAX_NONCE_BYTES = 256;
// The share of the record one phone's nonces may take, each counted with
// its quotes and comma: about 150,000 requests of a 24-character nonce.
inline constexpr std::size_t MAX_NONCE_RECORD_BYTES_PER_DEVICE = 4 * 1024 * 1024;

std::filesystem::path nonce_file_path(const std::filesystem::path& profile);

// The record in the file for reports: empty when the file is missing,
// cannot be read or does not parse. Reads only: nothing is logged, set
// aside or written.
NonceSet load_nonce_set(const std::filesystem::path& path);

// Writes the compact form atomically, without a flush of its own: Io when
// writing fails.
AppResult<void> save_nonce_set(const NonceSet& nonces, const std::filesystem::path& path);

// Adds the nonce to the device's set; true when it was not there.
bool nonce_set_insert(NonceSet& nonces, std::string_view device_id, std::string_view nonce);
// Keeps the listed devices' sets and drops every other.
void nonce_set_retain_devices(NonceSet& nonces, std::span<const std::string> keep);

// A paired device as the guard sees it.
struct NonceSender {
  std::string_view device_id;
  std::int64_t paired_at_unix = 0;  // PairedPhone::paired_at_unix
};

// True when the nonce was new for the device and is now recorded. False
// for a repeated nonce, one over MAX_NONCE_BYTES, a record that cannot be
// read or changed, a device paired before its nonces were lost, a device
// whose nonces fill its share, or a nonce that could not be recorded. The
// clock dates a loss found now; it is the clock pairings are dated by.
bool check_and_record_nonce(const std::filesystem::path& profile, const NonceSender& sender, std::string_view nonce,
                            const SyncClock& clock = system_sync_clock());

// Keeps only the listed devices' nonces and rewrites the file; a failure is
// a warning, and a file that cannot be read is left as it is.
void prune_device_nonces(const std::filesystem::path& profile, std::span<const std::string> keep,
                         const SyncClock& clock = system_sync_clock());

}  // namespace tavik::sync
