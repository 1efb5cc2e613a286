#include "tavik/session_store/killed_manifest_write.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/leftover_temporaries.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/transient_names.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;

bool nothing_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// It reads as the manifest of this folder's session: the folder is named
// after it, and a copy of another session's (a sync tool's, a folder
// copied while its manifest was written) never is.
bool reads_as_manifest(const fs::path& temporary, const fs::path& manifest) {
  auto text = sealfile::read_session_file_text_written_for(temporary, manifest);
  if (!text) return false;
  const auto parsed = recording::parse_session_manifest(*text);
  return parsed && parsed->session_id == manifest.parent_path().filename().string();
}

}  // namespace

std::optional<fs::path> whole_manifest_temporary(const fs::path& folder) {
  const fs::path manifest = folder / MANIFEST_FILE;
  if (!nothing_at(manifest)) return std::nullopt;
  const std::string prefix = std::string(MANIFEST_FILE) + ".tmp.";
  std::optional<fs::path> newest;
  timespec newest_at{};
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    struct stat info {};
    if (!name.starts_with(prefix) || !syncsafe::writer_temporary_pid(name) || ::lstat(it->path().c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || !reads_as_manifest(it->path(), manifest)) {
      continue;
    }
    const bool later = info.st_mtim.tv_sec > newest_at.tv_sec ||
                       (info.st_mtim.tv_sec == newest_at.tv_sec && info.st_mtim.tv_nsec > newest_at.tv_nsec);
    if (!newest || later) {
      newest = it->path();
      newest_at = info.st_mtim;
    }
  }
  return newest;
}

ManifestTakeUp take_up_killed_manifest_write(const fs::path& folder, std::int64_t now) {
  ManifestTakeUp out;
  const auto temporary = whole_manifest_temporary(folder);
  if (!temporary) return out;
  // Its writer may still rename it: it is taken up only when the sweep
  // would remove it.
  const LeftoverVerdict verdict = judge_writer_temporary(*temporary, now);
  if (!verdict.goes) {
    out.look_again_at = verdict.look_again_at;
    return out;
  }
  // The lock every manifest write takes.
  auto session_lock = sealfile::lock_session_file(folder / MANIFEST_FILE);
  const sealfile::PathLockGuard guard = session_lock ? std::move(*session_lock) : sealfile::lock_path(folder);
  // A manifest that came meanwhile is never replaced.
  if (syncsafe::syncsafe_rename_no_replace(*temporary, folder / MANIFEST_FILE)) out.taken = *temporary;
  return out;
}

}  // namespace tavik::session_store
