#include "tavik/sync/inbox/device_inbox.h"

#include <sys/stat.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/crypto/secret.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

bool is_real_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string device_inbox_folder(std::string_view device_id) {
  // "sha256:" then the digits: the key is the 16 digits after the prefix.
  return content_digest(crypto::as_bytes(device_id)).substr(7, 16);
}

void clear_refusals(const std::filesystem::path& inbox_root, std::string_view device_id) {
  const std::filesystem::path folder = inbox_root / "refused" / device_inbox_folder(device_id);
  if (!link_free_below(inbox_root, folder)) {
    // Removing through a planted link would delete outside the inbox.
    TAVIK_LOG_WARN(log_target::INBOX, "sync: refusals of {} not cleared: {}", device_id,
                   "a symbolic link is on the way");
    return;
  }
  if (!is_real_folder(folder)) return;
  if (auto removed = syncsafe::syncsafe_remove_dir_all(folder); !removed) {
    TAVIK_LOG_WARN(log_target::INBOX, "sync: refusals of {} not cleared: {}", device_id, removed.error().to_string());
  }
}

}  // namespace tavik::sync
