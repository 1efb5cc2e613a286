#include "tavik/sync/inbox/inbox_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "inbox_fs.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/single_instance.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The writer's process id of a safe writer's temporary
// "<name>.tmp.<pid>.<n>" (a name before ".tmp"); none for any other name.
std::optional<std::uint32_t> temporary_writer(std::string_view name) {
  const std::size_t last = name.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const std::size_t middle = name.rfind('.', last - 1);
  if (middle == std::string_view::npos || !decimal(name.substr(last + 1))) return std::nullopt;
  const auto pid = decimal(name.substr(middle + 1, last - middle - 1));
  if (!pid || *pid > UINT32_MAX) return std::nullopt;
  const std::string_view before = name.substr(0, middle);
  if (!before.ends_with(".tmp") || before.size() == 4) return std::nullopt;
  return static_cast<std::uint32_t>(*pid);
}

// A writer that may still own the file: a process of this program under
// that id, this one included.
bool writer_may_run(std::uint32_t pid) {
  return pid == static_cast<std::uint32_t>(::getpid()) || foundation::lock_holder_alive(pid);
}

bool quiet_since(std::int64_t written, std::int64_t now) {
  return written <= now ? now - written >= INBOX_TEMPORARY_QUIET_SECONDS
                        : written - now > INBOX_TEMPORARY_QUIET_SECONDS;
}

void sweep_temporaries(const fs::path& root, std::int64_t now, InboxLeftoverSweep& sweep) {
  std::vector<std::pair<fs::path, std::uint32_t>> candidates;
  std::error_code error;
  // Links are not followed: nothing outside the inbox is touched.
  fs::recursive_directory_iterator it(root, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (auto pid = temporary_writer(it->path().filename().string())) candidates.emplace_back(it->path(), *pid);
  }
  for (const auto& [path, pid] : candidates) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (writer_may_run(pid)) continue;
    const auto written = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    if (!quiet_since(written, now)) {
      const std::int64_t at = written + INBOX_TEMPORARY_QUIET_SECONDS;
      if (!sweep.look_again_at || at < *sweep.look_again_at) sweep.look_again_at = at;
      continue;
    }
    if (!syncsafe::syncsafe_remove_file(path)) continue;
    TAVIK_LOG_INFO(log_target::INBOX, "sync: removed {}, left by a write that no longer runs", path.string());
    sweep.removed.push_back(path);
  }
}

}  // namespace

InboxLeftoverSweep sweep_inbox_leftovers(const fs::path& root, std::int64_t now_unix_seconds) {
  InboxLeftoverSweep sweep;
  if (inbox_fs::kind_of(root) != inbox_fs::Kind::Folder) return sweep;
  sweep_temporaries(root, now_unix_seconds, sweep);
  return sweep;
}

}  // namespace tavik::sync
