/*
 * Keeps what this process remembers of nonce files in one static History, reached through
 * history() without any locking of its own. judge_nonce_file sets a fresh read of the files
 * against that memory and the sealed one, while the note functions use sets and a last-said text
 * to tell a first occurrence from a repeat. The lock and the write counter are statics of their
 * own, so forget_nonce_history leaves them alone.
 */
#include "nonce_history.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::sync::detail {

namespace {

using Path = std::filesystem::path;

struct History {
  std::map<Path, KnownNonceFile> files;
  // The last trouble with a file itself, after its path.
  std::string file_trouble;
  // profile, device, pairing time and reason of each refusal until the
  // phone is paired again.
  std::set<std::tuple<std::string, std::string, std::int64_t, PairAgainReason>> pair_again;
  std::set<std::string> notes;
};

History& history() {
  static History instance;
  return instance;
}

}  // namespace

std::mutex& nonce_lock() {
  static std::mutex lock;
  return lock;
}

GuardWrites& guard_writes() {
  static GuardWrites writes;
  return writes;
}

void count_guard_write() {
  // The count changes under its own mutex, so a waiter that tests it under that mutex cannot miss
  // the change between its test and its wait.
  GuardWrites& writes = guard_writes();
  {
    std::lock_guard lock(writes.mutex);
    ++writes.count;
  }
  writes.changed.notify_all();
}

// The first request for a path creates an entry at generation 0. The reference stays good while
// other paths are added, but not past forget_nonce_history.
KnownNonceFile& known_nonce_file(const Path& path) { return history().files[path]; }

JudgedNonceFile judge_nonce_file(const Path& path, const ReplayMemory& sealed, std::size_t paired_devices) {
  JudgedNonceFile judged{
      .file = read_nonce_file(path, nonce_file_limit(paired_devices)), .lost = std::nullopt, .floor = 0};
  const auto known = history().files.find(path);
  // With 7 sealed and 9 known here the floor is 9, so a file at generation 8 has lost nonces.
  // find, unlike known_nonce_file, adds no entry.
  judged.floor = std::max(sealed.nonce_generation, known != history().files.end() ? known->second.generation : 0);
  switch (judged.file.state) {
    case NonceFileState::Missing:
      if (judged.floor > 0) judged.lost = fmt::format("it is missing, though generation {} of it was written", judged.floor);
      break;
    case NonceFileState::Read:
      if (judged.file.nonces.generation < judged.floor) {
        judged.lost = fmt::format("it is generation {}, older than generation {} that was written",
                                  judged.file.nonces.generation, judged.floor);
      }
      break;
    case NonceFileState::Damaged:
      judged.lost = fmt::format("it is unreadable ({})", judged.file.error);
      break;
    case NonceFileState::Unmatched:
      judged.lost = judged.file.error;
      break;
    // Not counted as a loss: `lost` stays empty, so a caller has to look at the state too.
    case NonceFileState::Unreadable:
      break;
  }
  return judged;
}

std::optional<std::int64_t> latest_loss(const NonceSet& record, const ReplayMemory& sealed) {
  if (!record.lost_at_unix) return sealed.lost_at_unix;
  if (!sealed.lost_at_unix) return record.lost_at_unix;
  return std::max(*record.lost_at_unix, *sealed.lost_at_unix);
}

bool note_pair_again(const Path& profile, std::string_view device_id, std::int64_t paired_at_unix,
                     PairAgainReason reason) {
  return history().pair_again.emplace(profile.native(), std::string(device_id), paired_at_unix, reason).second;
}

bool noted_pair_again(const Path& profile, std::string_view device_id, std::int64_t paired_at_unix,
                      PairAgainReason reason) {
  return history().pair_again.contains({profile.native(), std::string(device_id), paired_at_unix, reason});
}

bool first_note(std::string key) { return history().notes.insert(std::move(key)).second; }

void tell_file_trouble(const Path& path, std::string_view message) {
  std::string key = fmt::format("{}\n{}", path.native(), message);
  // Only the last trouble is kept, so A, B, A is logged three times and A, A once.
  if (history().file_trouble == key) return;
  TAVIK_LOG_WARN(log_target::SIGNING, "{}", message);
  history().file_trouble = std::move(key);
}

void clear_file_trouble() { history().file_trouble.clear(); }

void forget_nonce_history() { history() = History{}; }

}  // namespace tavik::sync::detail
