#include "tavik/sync/inbox/inbox_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "inbox_fs.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/import_record_lock.h"
#include "tavik/sync/inbox/inbox_records.h"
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

std::optional<timespec> written_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtim;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// True when every file below `staged` was written before the import record:
// what the import took in and failed to remove. A file written since (or at
// the same instant, which the clock cannot tell apart) is a phone's upload
// of the session again, which the import worker judges. Folders are passed
// over: removing the staged files, as the killed import was doing, moves
// their times.
bool all_written_before(const fs::path& staged, const timespec& record) {
  std::error_code error;
  fs::recursive_directory_iterator it(staged, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) continue;
    const auto at = written_at(it->path());
    if (!at || !before(*at, record)) return false;
  }
  return !error;
}

void sweep_imported_staged_files(const fs::path& root, InboxLeftoverSweep& sweep) {
  for (const auto& [device, session] : list_staged_sessions(root)) {
    const fs::path staged = staged_sessions_dir(root, device) / session;
    std::lock_guard records(import_record_lock());
    if (inbox_fs::kind_of(claim_path(root, device, session)) != inbox_fs::Kind::Missing) continue;
    if (!read_imported_marker(root, device, session)) continue;
    const auto record_written = written_at(imported_marker_path(root, device, session));
    if (!record_written || !all_written_before(staged, *record_written)) continue;
    if (!remove_claim_and_staged(root, device, session)) continue;
    TAVIK_LOG_INFO(log_target::INBOX, "sync: removed the staged files of {} from {}, imported already", session,
                   device);
    sweep.removed.push_back(staged);
  }
}

}  // namespace

InboxLeftoverSweep sweep_inbox_leftovers(const fs::path& root, std::int64_t now_unix_seconds) {
  InboxLeftoverSweep sweep;
  if (inbox_fs::kind_of(root) != inbox_fs::Kind::Folder) return sweep;
  sweep_imported_staged_files(root, sweep);
  sweep_temporaries(root, now_unix_seconds, sweep);
  return sweep;
}

}  // namespace tavik::sync
