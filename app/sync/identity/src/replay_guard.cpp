#include "tavik/sync/identity/replay_guard.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "log_targets.h"
#include "nonce_file.h"
#include "nonce_history.h"
#include "guard_identity.h"
#include "nonce_vouch.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

using Path = std::filesystem::path;
using detail::clear_file_trouble;
using detail::HeldRecord;
using detail::KnownNonceFile;
using detail::tell_file_trouble;

// The bytes a nonce takes in the file's form: with its quotes and the
// comma after it.
std::size_t nonce_bytes(std::string_view nonce) { return nonce.size() + 3; }

HeldRecord hold(NonceSet nonces, const Path& path, std::uint64_t file_bytes, std::uint64_t journal_bytes) {
  HeldRecord held{.nonces = std::move(nonces),
                  .device_bytes = {},
                  .file = stamp_of(path),
                  .journal = stamp_of(nonce_journal_path(path)),
                  .file_bytes = file_bytes,
                  .journal_bytes = journal_bytes,
                  .rewrite = false};
  for (const auto& [device, nonces_of_device] : held.nonces.seen) {
    std::size_t& bytes = held.device_bytes[device];
    for (const std::string& nonce : nonces_of_device) bytes += nonce_bytes(nonce);
  }
  return held;
}

// The held record while both files are as this process left them and the
// identity remembers no more than it holds; none otherwise (forgotten).
HeldRecord* current_held(KnownNonceFile& known, const Path& path, const ReplayMemory& sealed) {
  if (!known.held) return nullptr;
  if (stamp_of(path) != known.held->file || stamp_of(nonce_journal_path(path)) != known.held->journal ||
      sealed.nonce_generation > known.held->nonces.generation) {
    known.held.reset();
    return nullptr;
  }
  return &*known.held;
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
    auto kept_as = replace_damaged_nonce_file(path, judged.file.damaged, fresh);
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
  if (auto written = write_nonce_record(path, fresh, FoundRecord::Replaced); !written) {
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

// The record to change, held in this process's memory, with the identity
// it is changed under; none when it must not be changed now (the reason
// logged once, prefixed with `refused`). A record whose nonces were lost
// (by what the vouch and the sealed identity remember) is replaced first
// by one that vouches for no phone paired before now, and the vouch told.
struct RecordToChange {
  HeldRecord* held = nullptr;
  detail::GuardIdentity identity;
};

std::optional<RecordToChange> record_to_change(const Path& profile, vault::VaultState& vault, const SyncClock& clock,
                                               std::string_view refused) {
  const Path path = nonce_file_path(profile);
  std::optional<detail::GuardIdentity> identity = detail::guard_identity(profile, vault, refused);
  if (!identity) return std::nullopt;
  KnownNonceFile& known = detail::known_nonce_file(path);
  HeldRecord* held = current_held(known, path, identity->sealed);
  if (held == nullptr) {
    if (!detail::read_vouch(path, identity->vouch_key, refused)) return std::nullopt;
    detail::JudgedNonceFile judged =
        detail::judge_nonce_file(path, merged_replay_memory(identity->sealed, known.vouched), identity->paired.size());
    if (judged.file.state == NonceFileState::Unreadable) {
      tell_file_trouble(path, fmt::format("sync: {}: the nonce file {} cannot be read ({}); signed requests are "
                                          "refused until it can",
                                          refused, path.filename().string(), judged.file.error));
      return std::nullopt;
    }
    const bool passed_over = detail::pass_over_unpaired(judged.file.nonces, identity->paired, path) > 0;
    if (judged.lost) {
      auto fresh = replace_lost_record(path, judged, clock.now_unix(), refused);
      if (!fresh) return std::nullopt;
      known.generation = fresh->generation;
      known.held = hold(std::move(*fresh), path, static_cast<std::uint64_t>(stamp_of(path).size),
                        static_cast<std::uint64_t>(stamp_of(nonce_journal_path(path)).size));
      // The record holds the loss already; a vouch that cannot keep it is
      // said, and the next write tries again.
      (void)detail::vouch(path, identity->vouch_key, known.held->nonces, refused);
    } else {
      known.generation = std::max(known.generation, judged.file.nonces.generation);
      // No journal yet to append to: the first nonce writes the record
      // whole; so does one after nonces were passed over, which leaves
      // them out.
      const bool rewrite =
          judged.file.needs_rewrite || judged.file.state == NonceFileState::Missing || passed_over;
      known.held = hold(std::move(judged.file.nonces), path, judged.file.file_bytes, judged.file.journal_bytes);
      known.held->rewrite = rewrite;
    }
    held = &*known.held;
  }
  const ReplayMemory remembered = merged_replay_memory(identity->sealed, known.vouched);
  const std::optional<std::int64_t> lost_at = detail::latest_loss(held->nonces, remembered);
  if (lost_at != held->nonces.lost_at_unix) {
    // The journal's base keeps the loss: the record is written whole.
    held->nonces.lost_at_unix = lost_at;
    held->rewrite = true;
  }
  clear_file_trouble();
  return RecordToChange{.held = held, .identity = std::move(*identity)};
}

// Writes the change made to the held record, one generation on: a nonce
// appended to the journal, or the record whole when it is due (the
// journal has outgrown the file, a torn or missing journal, a new loss
// time, a prune), then its vouch. On a failed write the held record is
// forgotten, so the next request reads the disk; a vouch that could not
// be written refuses the request, and the next write vouches again.
bool save_changed(const Path& profile, const RecordToChange& record,
                  std::optional<std::pair<std::string_view, std::string_view>> appended, std::string_view refused) {
  const Path path = nonce_file_path(profile);
  KnownNonceFile& known = detail::known_nonce_file(path);
  HeldRecord& held = *record.held;
  held.nonces.generation += 1;
  const bool whole = held.rewrite || !appended ||
                     held.journal_bytes > std::max<std::uint64_t>(JOURNAL_BYTES_BEFORE_REWRITE, held.file_bytes);
  std::optional<std::string> failed;
  if (whole) {
    if (auto written = write_nonce_record(path, held.nonces, FoundRecord::Kept); !written) failed = written.error();
  } else {
    if (auto written = append_nonce(path, appended->first, appended->second, syncsafe::AppendOut::WrittenOut);
        !written) {
      failed = foundation::display_app_error(foundation::io_error_from(written.error()));
    }
  }
  if (failed) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: {}: {}", refused, *failed);
    known.held.reset();
    return false;
  }
  held.rewrite = false;
  held.journal = stamp_of(nonce_journal_path(path));
  held.journal_bytes = static_cast<std::uint64_t>(held.journal.size);
  if (whole) {
    held.file = stamp_of(path);
    held.file_bytes = static_cast<std::uint64_t>(held.file.size);
  }
  known.generation = held.nonces.generation;
  return detail::vouch(path, record.identity.vouch_key, held.nonces, refused);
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
  if (auto written = write_nonce_record(path, nonces, FoundRecord::Replaced); !written) {
    return std::unexpected(AppError::io(written.error()));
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
  // Only a paired phone's nonce is kept: a record read again passes over
  // the others.
  if (std::ranges::find(record->identity.paired, sender.device_id) == record->identity.paired.end()) {
    return NonceVerdict::Refused;
  }
  HeldRecord& held = *record->held;
  // Its earlier nonces were lost: any of its old requests could be
  // replayed, and the signed text carries no time to tell them.
  if (held.nonces.lost_at_unix && sender.paired_at_unix <= *held.nonces.lost_at_unix) {
    return refuse_until_paired(profile, sender, PairAgainReason::NoncesLost,
                               "its nonces were lost with a damaged, missing or older nonce file");
  }
  const auto of_device = held.nonces.seen.find(std::string(sender.device_id));
  if (of_device != held.nonces.seen.end()) {
    if (of_device->second.contains(std::string(nonce))) return NonceVerdict::Refused;
    const auto bytes = held.device_bytes.find(sender.device_id);
    if (bytes != held.device_bytes.end() && bytes->second + nonce_bytes(nonce) > MAX_NONCE_RECORD_BYTES_PER_DEVICE) {
      return refuse_until_paired(profile, sender, PairAgainReason::NoncesFull,
                                 fmt::format("its nonces fill the {} bytes the record keeps for one phone",
                                             MAX_NONCE_RECORD_BYTES_PER_DEVICE));
    }
  }
  nonce_set_insert(held.nonces, sender.device_id, nonce);
  held.device_bytes[std::string(sender.device_id)] += nonce_bytes(nonce);
  return save_changed(profile, *record, std::pair(sender.device_id, nonce), REFUSED) ? NonceVerdict::Recorded
                                                                                     : NonceVerdict::Refused;
}

void prune_device_nonces(const Path& profile, vault::VaultState& vault, std::span<const std::string> keep,
                         const SyncClock& clock) {
  std::lock_guard guard(detail::nonce_lock());
  constexpr std::string_view REFUSED = "nonce file not pruned";
  std::optional<RecordToChange> record = record_to_change(profile, vault, clock, REFUSED);
  if (!record) return;
  HeldRecord& held = *record->held;
  nonce_set_retain_devices(held.nonces, keep);
  std::erase_if(held.device_bytes,
                [keep](const auto& entry) { return std::ranges::find(keep, entry.first) == keep.end(); });
  (void)save_changed(profile, *record, std::nullopt, REFUSED);
}

void warm_replay_guard(const Path& profile, vault::VaultState& vault, const SyncClock& clock) {
  std::lock_guard guard(detail::nonce_lock());
  // What the first request would find, said in its words, so that it is
  // not said twice.
  (void)record_to_change(profile, vault, clock, "nonce not recorded");
}

void seal_replay_guard(const Path& profile, vault::VaultState& vault) {
  const Path path = nonce_file_path(profile);
  ReplayMemory memory;
  {
    std::lock_guard guard(detail::nonce_lock());
    KnownNonceFile& known = detail::known_nonce_file(path);
    if (known.generation == 0 || !vault::vault_is_unlocked(vault)) return;
    memory = {.nonce_generation = known.generation,
              .lost_at_unix = known.held ? known.held->nonces.lost_at_unix : known.vouched.lost_at_unix,
              .extra = {}};
  }
  // The identity never says more than the disk keeps: the journal and the
  // vouch are flushed first. Outside the guard's lock, so that no request
  // waits for the flush: a line appended meanwhile is of a later
  // generation, and a journal written whole meanwhile was flushed by its
  // write.
  for (const auto& flushed : {flush_nonce_journal(path), flush_if_present(detail::nonce_vouch_path(path))}) {
    if (!flushed) {
      TAVIK_LOG_WARN(log_target::SIGNING, "sync: the nonce record could not be flushed for the sync identity ({})",
                     flushed.error().to_string());
      return;
    }
  }
  // The seal runs outside the guard's lock: no request waits for it.
  auto identity = load_sync_identity(profile, vault);
  if (!identity) return;
  const ReplayMemory sealed = identity->replay_guard.value_or(ReplayMemory{});
  if (merged_replay_memory(sealed, memory) == sealed) return;
  if (auto kept = remember_replay_memory(profile, vault, memory); !kept) {
    // A lock of the vault meanwhile: the next unlock's writes are sealed.
    if (kept.error().kind() == foundation::AppErrorKind::VaultLocked) return;
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: the sync identity could not keep generation {} of the nonce file ({})",
                   memory.nonce_generation, foundation::display_app_error(kept.error()));
  }
}

void close_replay_guard(const Path& profile, vault::VaultState& vault) { seal_replay_guard(profile, vault); }

std::map<std::string, PairAgainReason> phones_to_pair_again(const Path& profile, const SyncIdentity& identity,
                                                            const SyncClock& clock) {
  std::lock_guard guard(detail::nonce_lock());
  const Path path = nonce_file_path(profile);
  ReplayMemory remembered = identity.replay_guard.value_or(ReplayMemory{});
  if (auto key = replay_vouch_key(identity)) {
    if (auto vouched = detail::read_nonce_vouch(path, *key)) remembered = merged_replay_memory(remembered, vouched->memory);
  }
  const detail::JudgedNonceFile judged = detail::judge_nonce_file(path, remembered, identity.paired.size());
  std::optional<std::int64_t> lost_at = detail::latest_loss(judged.file.nonces, remembered);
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
