#include "tavik/sync/identity/replay_guard.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "log_targets.h"
#include "nonce_file.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

using Path = std::filesystem::path;

// What the guard has said, so that a phone retrying a refused request does
// not write a warning each time. Guarded by nonce_lock.
struct Told {
  // The last trouble with the file itself, after its path; cleared once it
  // reads again.
  std::string file_trouble;
  // profile, device and reason of each device refused for good.
  std::set<std::string> devices;
};

std::mutex& nonce_lock() {
  static std::mutex lock;
  return lock;
}

Told& told() {
  static Told instance;
  return instance;
}

void tell_file_trouble(const Path& path, std::string_view message) {
  std::string key = fmt::format("{}\n{}", path.native(), message);
  if (told().file_trouble == key) return;
  TAVIK_LOG_WARN(log_target::SIGNING, "{}", message);
  told().file_trouble = std::move(key);
}

void tell_device_refused(const Path& profile, std::string_view device_id, std::string_view reason) {
  const std::string key = fmt::format("{}\n{}\n{}", profile.native(), device_id, reason);
  if (!told().devices.insert(key).second) return;
  TAVIK_LOG_WARN(log_target::SIGNING, "sync: requests of {} are refused: {}; pair the phone again", device_id, reason);
}

// The record to change, or none when it must not be changed now (the
// reason logged once, prefixed with `refused`). A damaged file is kept
// aside for a fresh record that vouches for no phone paired before now.
std::optional<NonceSet> record_to_change(const Path& path, const SyncClock& clock, std::string_view refused) {
  NonceFile file = read_nonce_file(path);
  switch (file.state) {
    case NonceFileState::Missing:
    case NonceFileState::Read:
      told().file_trouble.clear();
      return std::move(file.nonces);
    case NonceFileState::Unreadable:
      tell_file_trouble(path, fmt::format("sync: {}: the nonce file {} cannot be read ({}); signed requests are refused "
                                    "until it can",
                                    refused, path.filename().string(), file.error));
      return std::nullopt;
    case NonceFileState::Damaged:
      break;
  }
  auto fresh = replace_damaged_nonce_file(path, clock.now_unix());
  if (!fresh) {
    tell_file_trouble(path, fmt::format("sync: {}: the nonce file {} is unreadable ({}); {}, so it stays and signed "
                                  "requests are refused",
                                  refused, path.filename().string(), file.error, fresh.error()));
    return std::nullopt;
  }
  told().file_trouble.clear();
  TAVIK_LOG_WARN(log_target::SIGNING,
                 "sync: nonce file unreadable ({}); it is kept as {}, and phones paired before now are refused "
                 "until they are paired again",
                 file.error, fresh->kept_as.filename().string());
  return std::move(fresh->nonces);
}

// The bytes a device's nonces take in the written record: each with its
// quotes and the comma after it.
std::size_t record_bytes(const std::set<std::string>& nonces) {
  std::size_t bytes = 0;
  for (const std::string& nonce : nonces) bytes += nonce.size() + 3;
  return bytes;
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

bool check_and_record_nonce(const Path& profile, const NonceSender& sender, std::string_view nonce,
                            const SyncClock& clock) {
  if (nonce.size() > MAX_NONCE_BYTES) return false;
  std::lock_guard guard(nonce_lock());
  const Path path = nonce_file_path(profile);
  std::optional<NonceSet> nonces = record_to_change(path, clock, "nonce not recorded");
  if (!nonces) return false;
  // Its earlier nonces went with a damaged record: any of its old requests
  // could be replayed, and the signed text carries no time to tell them.
  if (nonces->lost_at_unix && sender.paired_at_unix <= *nonces->lost_at_unix) {
    tell_device_refused(profile, sender.device_id, "its nonces were lost with a damaged nonce file");
    return false;
  }
  const auto held = nonces->seen.find(std::string(sender.device_id));
  if (held != nonces->seen.end()) {
    if (held->second.contains(std::string(nonce))) return false;
    if (record_bytes(held->second) + nonce.size() + 3 > MAX_NONCE_RECORD_BYTES_PER_DEVICE) {
      tell_device_refused(profile, sender.device_id,
                          fmt::format("its nonces fill the {} bytes the record keeps for one phone",
                                      MAX_NONCE_RECORD_BYTES_PER_DEVICE));
      return false;
    }
  }
  nonce_set_insert(*nonces, sender.device_id, nonce);
  if (auto saved = save_nonce_set(*nonces, path); !saved) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: nonce not recorded: {}", foundation::display_app_error(saved.error()));
    return false;
  }
  return true;
}

void prune_device_nonces(const Path& profile, std::span<const std::string> keep, const SyncClock& clock) {
  std::lock_guard guard(nonce_lock());
  const Path path = nonce_file_path(profile);
  std::optional<NonceSet> nonces = record_to_change(path, clock, "nonce file not pruned");
  if (!nonces) return;
  nonce_set_retain_devices(*nonces, keep);
  if (auto saved = save_nonce_set(*nonces, path); !saved) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: nonce file not pruned: {}",
                   foundation::display_app_error(saved.error()));
  }
}

}  // namespace tavik::sync
