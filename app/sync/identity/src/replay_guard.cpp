#include "tavik/sync/identity/replay_guard.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "log_targets.h"
#include "nonce_file.h"
#include "nonce_history.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

using Path = std::filesystem::path;
using detail::clear_file_trouble;
using detail::tell_file_trouble;

// The bytes a device's nonces take in the written record: each with its
// quotes and the comma after it.
std::size_t record_bytes(const std::set<std::string>& nonces) {
  std::size_t bytes = 0;
  for (const std::string& nonce : nonces) bytes += nonce.size() + 3;
  return bytes;
}

// What the sealed identity remembers; none when it cannot be read (the
// reason logged once, prefixed with `refused`).
std::optional<ReplayMemory> sealed_memory(const Path& profile, vault::VaultState& vault, std::string_view refused) {
  auto identity = load_sync_identity(profile, vault);
  if (!identity) {
    tell_file_trouble(identity_path(profile),
                      fmt::format("sync: {}: the sync identity cannot be read ({}); signed requests are refused until "
                                  "it can",
                                  refused, foundation::display_app_error(identity.error())));
    return std::nullopt;
  }
  return identity->replay_guard.value_or(ReplayMemory{});
}

// Tells the sealed identity of a generation the disk holds (flushed) and
// of the last loss. False when it could not be sealed (logged).
bool vouch(const Path& profile, vault::VaultState& vault, const Path& path, const NonceSet& record,
           std::string_view refused) {
  const ReplayMemory memory{.nonce_generation = record.generation, .lost_at_unix = record.lost_at_unix, .extra = {}};
  if (auto kept = remember_replay_memory(profile, vault, memory); !kept) {
    tell_file_trouble(identity_path(profile),
                      fmt::format("sync: {}: the sync identity could not keep generation {} of the nonce file ({})",
                                  refused, record.generation, foundation::display_app_error(kept.error())));
    return false;
  }
  detail::known_nonce_file(path).vouched = true;
  return true;
}

// A record that vouches for nothing the lost one held, in its place; none
// when it could not be written (said once).
std::optional<NonceSet> replace_lost_record(const Path& path, const detail::JudgedNonceFile& judged,
                                            std::int64_t now_unix, std::string_view refused) {
  NonceSet fresh{.seen = {},
                 .lost_at_unix = now_unix,
                 .generation = std::max(judged.floor, judged.file.nonces.generation) + 1};
  const std::string name = path.filename().string();
  if (judged.file.state == NonceFileState::Damaged) {
    auto kept_as = replace_damaged_nonce_file(path, fresh);
    if (!kept_as) {
      tell_file_trouble(path, fmt::format("sync: {}: the nonce file {} is unreadable ({}); {}, so it stays and signed "
                                          "requests are refused",
                                          refused, name, judged.file.error, kept_as.error()));
      return std::nullopt;
    }
    TAVIK_LOG_WARN(log_target::SIGNING,
                   "sync: nonce file unreadable ({}); it is kept as {}, and phones paired before now are refused "
                   "until they are paired again",
                   judged.file.error, kept_as->filename().string());
    return fresh;
  }
  // An older record's nonces still hold; the newer ones are what was lost.
  fresh.seen = judged.file.nonces.seen;
  if (auto written = write_fresh_nonce_record(path, fresh); !written) {
    tell_file_trouble(path, fmt::format("sync: {}: the nonce file {} lost nonces ({}); {}, so signed requests are "
                                        "refused",
                                        refused, name, *judged.lost, written.error()));
    return std::nullopt;
  }
  TAVIK_LOG_WARN(log_target::SIGNING,
                 "sync: nonce file {} lost nonces ({}); a fresh record takes its place, and phones paired before now "
                 "are refused until they are paired again",
                 name, *judged.lost);
  return fresh;
}

// The record to change, or none when it must not be changed now (the
// reason logged once, prefixed with `refused`). A record whose nonces were
// lost is replaced first by one that vouches for no phone paired before
// now, and the identity told.
struct RecordToChange {
  NonceSet nonces;
  // The identity vouches for nothing this process saw, or for an older
  // loss: the next write is flushed and vouched for.
  bool vouch_next = false;
};

std::optional<RecordToChange> record_to_change(const Path& profile, vault::VaultState& vault, const SyncClock& clock,
                                               std::string_view refused) {
  const Path path = nonce_file_path(profile);
  const std::optional<ReplayMemory> sealed = sealed_memory(profile, vault, refused);
  if (!sealed) return std::nullopt;
  detail::JudgedNonceFile judged = detail::judge_nonce_file(path, *sealed);
  if (judged.file.state == NonceFileState::Unreadable) {
    tell_file_trouble(path, fmt::format("sync: {}: the nonce file {} cannot be read ({}); signed requests are refused "
                                        "until it can",
                                        refused, path.filename().string(), judged.file.error));
    return std::nullopt;
  }
  RecordToChange record;
  if (judged.lost) {
    auto fresh = replace_lost_record(path, judged, clock.now_unix(), refused);
    if (!fresh) return std::nullopt;
    record.nonces = std::move(*fresh);
    detail::known_nonce_file(path).generation = record.nonces.generation;
    record.nonces.lost_at_unix = detail::latest_loss(record.nonces, *sealed);
    // The record holds the loss already; an identity that cannot keep it
    // is said, and the next write tries again.
    record.vouch_next = !vouch(profile, vault, path, record.nonces, refused);
  } else {
    record.nonces = std::move(judged.file.nonces);
    detail::KnownNonceFile& known = detail::known_nonce_file(path);
    known.generation = std::max(known.generation, record.nonces.generation);
    record.nonces.lost_at_unix = detail::latest_loss(record.nonces, *sealed);
    record.vouch_next = !known.vouched || record.nonces.lost_at_unix != sealed->lost_at_unix;
  }
  clear_file_trouble();
  return record;
}

// Writes the changed record, one generation on. A record to vouch for is
// flushed and then vouched for; any other goes with its request's flush.
bool save_changed(const Path& profile, vault::VaultState& vault, RecordToChange& record, std::string_view refused) {
  const Path path = nonce_file_path(profile);
  record.nonces.generation += 1;
  auto text = serialize_nonce_set(record.nonces);
  if (!text) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: {}: {}", refused, text.error().to_string());
    return false;
  }
  auto written = record.vouch_next ? syncsafe::syncsafe_write_atomic(path, *text)
                                   : syncsafe::syncsafe_write_atomic_before_flush(path, *text);
  if (!written) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: {}: {}", refused,
                   foundation::display_app_error(foundation::io_error_from(written.error())));
    return false;
  }
  detail::known_nonce_file(path).generation = record.nonces.generation;
  return !record.vouch_next || vouch(profile, vault, path, record.nonces, refused);
}

// Notes and says (once) that a phone is refused until it is paired again.
NonceVerdict refuse_until_paired(const Path& profile, const NonceSender& sender, PairAgainReason reason,
                                 std::string_view why) {
  if (!detail::note_pair_again(profile, sender.device_id, sender.paired_at_unix, reason)) return NonceVerdict::Refused;
  TAVIK_LOG_WARN(log_target::SIGNING, "sync: requests of {} are refused: {}; pair the phone again", sender.device_id,
                 why);
  return NonceVerdict::NowPairAgain;
}

}  // namespace

Path nonce_file_path(const Path& profile) {
  return profile / fmt::format("sync.{}.nonces.json", foundation::machine_id());
}

NonceSet load_nonce_set(const Path& path) { return read_nonce_file(path).nonces; }

AppResult<void> save_nonce_set(const NonceSet& nonces, const Path& path) {
  auto text = serialize_nonce_set(nonces);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  // No flush of its own: see check_and_record_nonce.
  if (auto written = syncsafe::syncsafe_write_atomic_before_flush(path, *text); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  return {};
}

bool nonce_set_insert(NonceSet& nonces, std::string_view device_id, std::string_view nonce) {
  return nonces.seen[std::string(device_id)].emplace(nonce).second;
}

void nonce_set_retain_devices(NonceSet& nonces, std::span<const std::string> keep) {
  std::erase_if(nonces.seen, [keep](const auto& entry) { return std::ranges::find(keep, entry.first) == keep.end(); });
}

NonceVerdict check_and_record_nonce(const Path& profile, vault::VaultState& vault, const NonceSender& sender,
                                    std::string_view nonce, const SyncClock& clock) {
  if (nonce.size() > MAX_NONCE_BYTES) return NonceVerdict::Refused;
  std::lock_guard guard(detail::nonce_lock());
  constexpr std::string_view REFUSED = "nonce not recorded";
  std::optional<RecordToChange> record = record_to_change(profile, vault, clock, REFUSED);
  if (!record) return NonceVerdict::Refused;
  NonceSet& nonces = record->nonces;
  // Its earlier nonces were lost: any of its old requests could be
  // replayed, and the signed text carries no time to tell them.
  if (nonces.lost_at_unix && sender.paired_at_unix <= *nonces.lost_at_unix) {
    return refuse_until_paired(profile, sender, PairAgainReason::NoncesLost,
                               "its nonces were lost with a damaged, missing or older nonce file");
  }
  const auto held = nonces.seen.find(std::string(sender.device_id));
  if (held != nonces.seen.end()) {
    if (held->second.contains(std::string(nonce))) return NonceVerdict::Refused;
    if (record_bytes(held->second) + nonce.size() + 3 > MAX_NONCE_RECORD_BYTES_PER_DEVICE) {
      return refuse_until_paired(profile, sender, PairAgainReason::NoncesFull,
                                 fmt::format("its nonces fill the {} bytes the record keeps for one phone",
                                             MAX_NONCE_RECORD_BYTES_PER_DEVICE));
    }
  }
  nonce_set_insert(nonces, sender.device_id, nonce);
  return save_changed(profile, vault, *record, REFUSED) ? NonceVerdict::Recorded : NonceVerdict::Refused;
}

void prune_device_nonces(const Path& profile, vault::VaultState& vault, std::span<const std::string> keep,
                         const SyncClock& clock) {
  std::lock_guard guard(detail::nonce_lock());
  constexpr std::string_view REFUSED = "nonce file not pruned";
  std::optional<RecordToChange> record = record_to_change(profile, vault, clock, REFUSED);
  if (!record) return;
  nonce_set_retain_devices(record->nonces, keep);
  (void)save_changed(profile, vault, *record, REFUSED);
}

std::map<std::string, PairAgainReason> phones_to_pair_again(const Path& profile, const SyncIdentity& identity,
                                                            const SyncClock& clock) {
  std::lock_guard guard(detail::nonce_lock());
  const ReplayMemory sealed = identity.replay_guard.value_or(ReplayMemory{});
  const detail::JudgedNonceFile judged = detail::judge_nonce_file(nonce_file_path(profile), sealed);
  std::optional<std::int64_t> lost_at = detail::latest_loss(judged.file.nonces, sealed);
  if (judged.lost) lost_at = clock.now_unix();
  std::map<std::string, PairAgainReason> refused;
  for (const PairedPhone& phone : identity.paired) {
    if (lost_at && phone.paired_at_unix <= *lost_at) {
      refused.emplace(phone.device_id, PairAgainReason::NoncesLost);
    } else if (detail::noted_pair_again(profile, phone.device_id, phone.paired_at_unix, PairAgainReason::NoncesFull)) {
      refused.emplace(phone.device_id, PairAgainReason::NoncesFull);
    }
  }
  return refused;
}

void reset_replay_guard_for_tests() {
  std::lock_guard guard(detail::nonce_lock());
  detail::forget_nonce_history();
}

}  // namespace tavik::sync
