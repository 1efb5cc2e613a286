#include "tavik/sync/identity/replay_guard.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

using Path = std::filesystem::path;

// Names tried for the copy of an unreadable file: ".unreadable-1" onwards.
constexpr int MAX_ASIDE_NAMES = 1000;

std::mutex& nonce_lock() {
  static std::mutex lock;
  return lock;
}

struct LoadedNonces {
  NonceSet nonces;
  // False when an unreadable file could not be set aside: writing would
  // replace it.
  bool writable = true;
};

// Renames the unreadable file to the first free ".unreadable-N" sibling;
// never over an earlier copy.
base::IoResult<Path> set_aside(const Path& path) {
  base::IoError last = base::IoError::custom(std::errc::file_exists, "no free name");
  for (int n = 1; n <= MAX_ASIDE_NAMES; ++n) {
    Path aside = path;
    aside += fmt::format(".unreadable-{}", n);
    auto renamed = syncsafe::syncsafe_rename_no_replace(path, aside);
    if (renamed) return aside;
    if (!renamed.error().is(std::errc::file_exists)) return std::unexpected(renamed.error());
    last = renamed.error();
  }
  return std::unexpected(last);
}

LoadedNonces load_nonces(const Path& path) {
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return {};
  auto parsed = parse_nonce_set(*bytes);
  if (parsed) return {std::move(*parsed), true};
  auto aside = set_aside(path);
  if (!aside) {
    TAVIK_LOG_WARN(log_target::SIGNING,
                   "sync: nonce file unreadable ({}); it could not be set aside ({}), so it is kept and "
                   "nothing is recorded",
                   parsed.error().to_string(), aside.error().to_string());
    return {NonceSet{}, false};
  }
  TAVIK_LOG_WARN(log_target::SIGNING, "sync: nonce file unreadable ({}); starting empty; the old file is kept as {}",
                 parsed.error().to_string(), aside->filename().string());
  return {};
}

}  // namespace

Path nonce_file_path(const Path& profile) {
  return profile / fmt::format("sync.{}.nonces.json", foundation::machine_id());
}

NonceSet load_nonce_set(const Path& path) { return load_nonces(path).nonces; }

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

bool check_and_record_nonce(const Path& profile, std::string_view device_id, std::string_view nonce) {
  if (nonce.size() > MAX_NONCE_BYTES) return false;
  std::lock_guard guard(nonce_lock());
  const Path path = nonce_file_path(profile);
  LoadedNonces loaded = load_nonces(path);
  if (!loaded.writable) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: nonce not recorded: the unreadable nonce file {} is still in the way",
                   path.filename().string());
    return false;
  }
  if (!nonce_set_insert(loaded.nonces, device_id, nonce)) return false;
  if (auto saved = save_nonce_set(loaded.nonces, path); !saved) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: nonce not recorded: {}", foundation::display_app_error(saved.error()));
    return false;
  }
  return true;
}

void prune_device_nonces(const Path& profile, std::span<const std::string> keep) {
  std::lock_guard guard(nonce_lock());
  const Path path = nonce_file_path(profile);
  LoadedNonces loaded = load_nonces(path);
  if (!loaded.writable) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: nonce file not pruned: the unreadable nonce file {} is still in the way",
                   path.filename().string());
    return;
  }
  nonce_set_retain_devices(loaded.nonces, keep);
  if (auto saved = save_nonce_set(loaded.nonces, path); !saved) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: nonce file not pruned: {}",
                   foundation::display_app_error(saved.error()));
  }
}

}  // namespace tavik::sync
