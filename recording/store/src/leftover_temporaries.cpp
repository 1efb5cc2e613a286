#include "tavik/session_store/leftover_temporaries.h"

#include <sys/stat.h>

#include <system_error>

#include "tavik/platform/process.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/transient_names.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;

// How far a process's start, read from /proc, may be off.
constexpr std::int64_t START_UNCERTAINTY_MS = 2000;

bool written_before_start(std::int64_t written_at_ms, std::optional<std::int64_t> started_at_ms) {
  return started_at_ms && written_at_ms < *started_at_ms - START_UNCERTAINTY_MS;
}

std::int64_t unix_ms(const timespec& at) {
  return static_cast<std::int64_t>(at.tv_sec) * 1000 + static_cast<std::int64_t>(at.tv_nsec / 1'000'000);
}

template <class Walk>
void collect(Walk walk, std::vector<std::pair<fs::path, std::uint32_t>>& found) {
  std::error_code error;
  for (; !error && walk != Walk(); walk.increment(error)) {
    if (auto pid = syncsafe::writer_temporary_pid(walk->path().filename().string())) {
      found.emplace_back(walk->path(), *pid);
    }
  }
}

}  // namespace

TemporaryWriter temporary_writer(std::uint32_t pid, std::int64_t written_at_unix_ms) {
  const std::uint32_t own = platform::current_process_id();
  if (pid == own) {
    return written_before_start(written_at_unix_ms, platform::process_started_at_unix_ms(own))
               ? TemporaryWriter::Gone
               : TemporaryWriter::ThisProcess;
  }
  const auto own_name = platform::process_name(own);
  const auto other = platform::process_name(pid);
  if (!other) return TemporaryWriter::Gone;
  // Without this program's own name any running process may be its copy.
  if (own_name && *other != *own_name) return TemporaryWriter::Gone;
  return written_before_start(written_at_unix_ms, platform::process_started_at_unix_ms(pid))
             ? TemporaryWriter::Gone
             : TemporaryWriter::AnotherRunning;
}

LeftoverQuiet leftover_quiet(std::int64_t written, std::int64_t now) {
  const bool quiet = written <= now ? now - written >= LEFTOVER_TEMPORARY_QUIET_SECONDS
                                    : written - now > LEFTOVER_TEMPORARY_QUIET_SECONDS;
  return {quiet, written + LEFTOVER_TEMPORARY_QUIET_SECONDS};
}

LeftoverTemporarySweep sweep_writer_temporaries(const fs::path& folder, TemporaryWalk walk, std::int64_t now) {
  LeftoverTemporarySweep sweep;
  struct stat root {};
  if (::lstat(folder.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return sweep;
  std::vector<std::pair<fs::path, std::uint32_t>> candidates;
  std::error_code error;
  // Links to folders are not followed by either walk.
  if (walk == TemporaryWalk::Below) {
    collect(fs::recursive_directory_iterator(folder, error), candidates);
  } else {
    collect(fs::directory_iterator(folder, error), candidates);
  }
  for (const auto& [path, pid] : candidates) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (temporary_writer(pid, unix_ms(info.st_mtim)) != TemporaryWriter::Gone) continue;
    const auto quiet = leftover_quiet(static_cast<std::int64_t>(info.st_mtim.tv_sec), now);
    if (!quiet.quiet) {
      if (!sweep.look_again_at || quiet.quiet_at < *sweep.look_again_at) sweep.look_again_at = quiet.quiet_at;
      continue;
    }
    if (syncsafe::syncsafe_remove_file(path)) sweep.removed.push_back(path);
  }
  return sweep;
}

}  // namespace tavik::session_store
