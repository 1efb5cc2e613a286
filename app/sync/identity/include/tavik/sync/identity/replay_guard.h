#pragma once
// The replay guard: every nonce a paired device's signed requests carried,
// accepted once per device, kept in the plain file
// "sync.<machine id>.nonces.json" of the profile and the journal beside it
// ("….nonces.json.journal"). A nonce stays until its device is pruned at
// unpair: the signed text carries no time, so no age tells an old request
// from a new one, and a nonce dropped earlier would let the request that
// carried it be played again.
//
// Record: the file keeps its own form ("seen" alone); the journal holds
// the record's generation (each change counts one up), the last time
// nonces were lost, and every nonce accepted since the file was last
// written, one appended line each (nonce_journal.h). The record is written
// whole only when the journal has outgrown the file, at a prune, after a
// torn or missing journal and at a new loss time; otherwise a request
// appends one line. The process holds the record in memory while neither
// file changes (each request compares their sizes, times and identities),
// so a request costs the same whatever the record's size.
//
// What the guard must not forget is also kept where deleting or restoring
// the nonce files does not erase it: the vouch beside them
// ("….nonces.json.vouch", nonce_vouch.h) says, after every write, the
// generation the record has reached and the last time nonces were lost,
// under a MAC whose key is derived from the sealed sync identity's signing
// seed once per unlock; and the sealed identity itself (ReplayMemory)
// learns the same from a thread of its own, off every request's path
// (replay_sealer.h): once SEAL_AFTER_WRITES writes are not sealed, and
// once writes stop for SEAL_AFTER_IDLE, and at every stop. A copy of the
// record put back is older than the vouch says, whether the program
// stopped cleanly, was killed or lost its power after the flush of the
// last request: none of the requests accepted before can be replayed. The
// vouch put back too (or deleted), from the same copy, is older than the
// identity, save for the writes the identity had not learnt: none after a
// clean stop; after a kill, those of the last moments before it (at most
// SEAL_AFTER_WRITES and those answered while a seal ran, and none once
// the phones were idle for SEAL_AFTER_IDLE); the record and the identity
// put back together let the requests since that copy be replayed at any
// time. The vouch never says more than the disk holds (it is written
// after the record's write), nor the identity (the record and the vouch
// are flushed before it is sealed), so neither a kill nor a power cut
// makes the honest phone refused. A vouch that is missing vouches for
// nothing; lines whose MAC does not hold (another identity's, made up)
// are passed over and said once.
//
// While the vault is locked the identity and the vouch key are not held:
// every signed request is refused (said once) and nothing is written; the
// vouch on the disk is checked again at the first request after the unlock.
//
// The nonce files, their vouch and the identity put back together from one
// backup cannot be told from a profile that stopped then: the phones
// paired since are forgotten (the identity does not list them) and
// requests accepted since can be replayed. Paired phones are paired again after such
// a restore (README).
//
// The guard fails closed. A file that cannot be read (an error other than
// a missing file) is left alone and every signed request is refused until
// it reads again. Nonces are lost when a file reads but does not parse
// (empty, torn, garbage: it is kept under a name of its own,
// ".unreadable-N"), when the record is missing though a generation of it
// was written, when it is older than the generation known (restored from a
// backup), or when the journal does not extend the nonce file (one of them
// put back or replaced). A fresh record then takes the paths, dated by when
// the loss was found (lost_at_unix), and the vouch remembers the loss too
// (the identity at its next seal): the phones paired until then are refused until they are paired
// again, since any of their earlier requests could now be replayed; a
// phone paired later is served. When the fresh record cannot be written,
// every request is refused. A damaged file's copy replaces the copy an
// earlier damage left: one ".unreadable-N" stays of each file. Each of these is logged once while it lasts
// (per phone for a refusal). Only a missing record of which no generation
// was ever written is an empty record.
//
// Phones: only a paired phone's nonce is recorded. A record read from the
// disk passes over the nonces of devices that are not paired (said once a
// run), and its next write leaves them out.
//
// Size: each phone's nonces may take at most
// MAX_NONCE_RECORD_BYTES_PER_DEVICE of the file's form; a phone that would
// pass that is refused (logged once) until it is paired again, which
// starts its record afresh.
//
// Durability: a whole write is flushed. An appended nonce is written out to
// the disk before the request is served, but not flushed by itself: the
// request a nonce admits stores its effect next, on the same file system,
// and flushes it (an uploaded file, the hello's records, a tombstone); the
// journal commit that flush forces carries the append. So an upload costs
// one flush, and the record on the disk is never older than the effects it
// admitted. A request that stores nothing leaves its nonce to the file
// system's next commit; a power cut before it could let only such a
// request be replayed. The vouch's line follows the same way.
//
// Concurrency: one process-wide lock is held across each check, change and
// write, so two requests with the same nonce cannot both pass. A request
// takes the sealed identity from its cache inside it without waiting for
// a seal; only the first after an unlock opens the identity (the identity
// lock is then taken inside it: lock order the pairing lock, this lock,
// the identity lock). No seal is made under it.
//
// Thread contract: any thread but the UI thread; blocking file I/O, and a
// key derivation when the identity is opened or sealed (seal_replay_guard).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/nonce_records.h"
#include "tavik/sync/sync_clock.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {

// A longer nonce is refused before it is recorded, so one request cannot
// grow the file by an unbounded amount.
inline constexpr std::size_t MAX_NONCE_BYTES = 256;
// The share of the record one phone's nonces may take, each counted with
// its quotes and comma: about 150,000 requests of a 24-character nonce.
inline constexpr std::size_t MAX_NONCE_RECORD_BYTES_PER_DEVICE = 4 * 1024 * 1024;
// The journal is folded into the file once it is larger than the file and
// than this: a whole write every so many requests, of about the bytes
// they appended.
inline constexpr std::uint64_t JOURNAL_BYTES_BEFORE_REWRITE = 64 * 1024;

std::filesystem::path nonce_file_path(const std::filesystem::path& profile);

// The record in the file for reports: empty when the file is missing,
// cannot be read or does not parse. Reads only: nothing is logged, set
// aside or written.
NonceSet load_nonce_set(const std::filesystem::path& path);

// Writes the record whole (the file's form and a journal of its
// generation and loss time alone), flushed: Io when writing fails.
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

enum class NonceVerdict : std::uint8_t {
  Recorded,  // new for the device and now recorded: the request may be served
  Refused,   // a repeated nonce, one over MAX_NONCE_BYTES, a record that cannot be read or changed
  // Refused because the phone is refused until it is paired again (its
  // nonces were lost or fill its share), and this is the first request
  // that found it so for this pairing of the phone: worth telling the page.
  NowPairAgain,
};

// Checks the nonce against the record and records it. The vault gives the
// sealed identity (the vault must be open): its replay memory, its paired
// phones (a sender not among them is Refused) and the vouch key. The clock
// dates a loss found now; it is the clock pairings are dated by. A request
// that finds the phone refused until it is paired again, after the first,
// is Refused.
NonceVerdict check_and_record_nonce(const std::filesystem::path& profile, vault::VaultState& vault,
                                    const NonceSender& sender, std::string_view nonce,
                                    const SyncClock& clock = system_sync_clock());

// Keeps only the listed devices' nonces and rewrites the file; a failure is
// a warning, and a file that cannot be read is left as it is.
void prune_device_nonces(const std::filesystem::path& profile, vault::VaultState& vault,
                         std::span<const std::string> keep, const SyncClock& clock = system_sync_clock());

// Reads the record into this process's memory as the first request would
// (and finds a loss as it would, said in its words), so that no request
// pays for reading it: when the listener starts. Nothing while the vault
// is locked.
void warm_replay_guard(const std::filesystem::path& profile, vault::VaultState& vault,
                       const SyncClock& clock = system_sync_clock());

// Seals into the identity the exact generation this process wrote last
// and the last loss, after the journal and the vouch are flushed, so that
// the record and its vouch put back together are found older. The flush
// and the seal run outside the guard's lock: no request waits for them.
// Nothing when this process wrote nothing, the identity holds that much
// already, or the vault is locked. Run by the sealer thread after writes
// (replay_sealer.h) and at every stop.
void seal_replay_guard(const std::filesystem::path& profile, vault::VaultState& vault);

// The clean stop: seal_replay_guard.
void close_replay_guard(const std::filesystem::path& profile, vault::VaultState& vault);

// The identity's phones that the guard refuses until they are paired
// again, with the reason, as the next request of each would find it (a
// loss not yet found by a request counts from now); a phone whose share is
// full is named once the guard has refused it for that. Reads only:
// nothing is logged, set aside or written.
std::map<std::string, PairAgainReason> phones_to_pair_again(const std::filesystem::path& profile,
                                                            const SyncIdentity& identity,
                                                            const SyncClock& clock = system_sync_clock());

// Test seam: forgets what this process knows of nonce files and what the
// guard has said, as a new run of the program starts.
void reset_replay_guard_for_tests();

}  // namespace tavik::sync
