#include "tavik/sync/inbox/inbox_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "inbox_fs.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/session_store/leftover_temporaries.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {
namespace {

namespace fs = std::filesystem;

void sweep_temporaries(const fs::path& root, std::int64_t now, InboxLeftoverSweep& sweep) {
  const auto swept = session_store::sweep_writer_temporaries(root, session_store::TemporaryWalk::Below, now);
  for (const fs::path& path : swept.removed) {
    TAVIK_LOG_INFO(log_target::INBOX, "sync: removed {}, left by a write that no longer runs", path.string());
    sweep.removed.push_back(path);
  }
  sweep.look_again_at = swept.look_again_at;
}

}  // namespace

InboxLeftoverSweep sweep_inbox_leftovers(const fs::path& root, std::int64_t now_unix_seconds) {
  InboxLeftoverSweep sweep;
  if (inbox_fs::kind_of(root) != inbox_fs::Kind::Folder) return sweep;
  sweep_temporaries(root, now_unix_seconds, sweep);
  return sweep;
}

}  // namespace tavik::sync
