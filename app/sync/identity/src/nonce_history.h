#pragma once
// What the replay guard knows of the nonce file beyond its bytes: what
// its vouch and the sealed sync identity remember (the generation the
// record reached, the last loss), the newest generation this process has
// read or written, and so whether the file at the path still holds every
// nonce the guard accepted. A file that is missing while a generation was
// vouched for or seen, older than that generation, or damaged, has lost
// nonces. Also what the guard has said, so that a phone retrying a
// refused request does not write a warning each time.
//
// Thread contract: every function here needs the guard's lock (held by
// the caller, `nonce_lock`), apart from nonce_lock itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nonce_file.h"
#include "tavik/sync/nonce_records.h"
#include "tavik/sync/sync_identity.h"

namespace tavik::sync::detail {

std::mutex& nonce_lock();

// How many writes the guard has vouched for in this run, for the thread
// that seals the identity after them (replay_sealer.h): any thread, with
// or without the guard's lock (the count has a lock of its own, taken
// after the guard's).
struct GuardWrites {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::uint64_t count = 0;
};
GuardWrites& guard_writes();
void count_guard_write();

// The record as this process last read or wrote it, with what the two
// files were then: while neither has changed, a request needs no read.
struct HeldRecord {
  NonceSet nonces;
  // The bytes each device's nonces take in the file's form: each with its
  // quotes and the comma after it.
  std::map<std::string, std::size_t, std::less<>> device_bytes;
  FileStamp file;
  FileStamp journal;
  std::uint64_t file_bytes = 0;
  std::uint64_t journal_bytes = 0;
  // The next write is of the record whole, not an appended nonce.
  bool rewrite = false;
};

// What this process knows of one nonce file.
struct KnownNonceFile {
  // The newest generation read from or written to the path.
  std::uint64_t generation = 0;
  // What the vouch beside the record holds as this process last read or
  // wrote it, and its size then (0: missing or not known).
  ReplayMemory vouched;
  std::uint64_t vouch_bytes = 0;
  std::optional<HeldRecord> held;
};

KnownNonceFile& known_nonce_file(const std::filesystem::path& path);

// The file as found, judged against what is known of its past.
struct JudgedNonceFile {
  NonceFile file;
  // Set when nonces were lost: how, for the log ("it is missing", ...).
  std::optional<std::string> lost;
  // The generation the file must have reached: the larger of the sealed
  // one and the one this process knows.
  std::uint64_t floor = 0;
};

// Reads the file (no more of it than `paired_devices` phones fill,
// nonce_file_limit) and judges it; changes nothing.
JudgedNonceFile judge_nonce_file(const std::filesystem::path& path, const ReplayMemory& sealed,
                                 std::size_t paired_devices);

// The time nonces were last lost as the record and the sealed identity
// together remember it: the later of the two.
std::optional<std::int64_t> latest_loss(const NonceSet& record, const ReplayMemory& sealed);

// Notes a refusal until the phone is paired again; true the first time for
// this profile, device, pairing and reason.
bool note_pair_again(const std::filesystem::path& profile, std::string_view device_id, std::int64_t paired_at_unix,
                     PairAgainReason reason);
// Whether the refusal was noted.
bool noted_pair_again(const std::filesystem::path& profile, std::string_view device_id, std::int64_t paired_at_unix,
                      PairAgainReason reason);

// True the first time in this run for the key: a note that is said once.
bool first_note(std::string key);

// Logs the file's trouble at WARN unless the same was said last; cleared
// once the file can be used.
void tell_file_trouble(const std::filesystem::path& path, std::string_view message);
void clear_file_trouble();

// Forgets everything above.
void forget_nonce_history();

}  // namespace tavik::sync::detail
