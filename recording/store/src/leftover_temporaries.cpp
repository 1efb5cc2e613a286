/*
 * Finds the temporary files that writers left behind under a folder and removes those whose writer
 * is gone. sweep_writer_temporaries gathers candidates by name, judge_writer_temporary gives the
 * verdict on one file, and temporary_writer decides from the process id in the name whether its
 * writer still runs. Process ids are reused, so a running process with that id is not enough: its
 * name, its age against the file's, and its open files settle the matter. A file without a writer
 * must also have been left unchanged for a quiet period.
 */
#include "tavik/session_store/leftover_temporaries.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <system_error>

#include "tavik/platform/process.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/transient_names.h"
#include "tavik/syncsafe/writer_temporary.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;

// How far the two ages, read a moment apart, may be off.
constexpr std::int64_t START_UNCERTAINTY_MS = 2000;

// Whole milliseconds, the rest cut off: 5 s and 250,999,999 ns give 5250.
std::int64_t unix_ms(const timespec& at) {
  return static_cast<std::int64_t>(at.tv_sec) * 1000 + static_cast<std::int64_t>(at.tv_nsec / 1'000'000);
}

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The file is older than the process under `pid`: written before it
// started, by a process that held the pid before it.
bool written_before_start(std::uint32_t pid, std::int64_t written_at_ms) {
  const auto process_age = platform::process_age_ms(pid);
  // With a process age of 10,000 ms the file must be more than 12,000 ms old: 15,000 gives true,
  // 11,500 false. An unknown process age gives false, which leaves the file with the running
  // process.
  return process_age && wall_clock_ms() - written_at_ms > *process_age + START_UNCERTAINTY_MS;
}

// The file is matched by device and inode rather than by path. If it cannot be examined, the
// answer is false.
bool holds_open(std::uint32_t pid, const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 &&
         platform::process_holds_file_open(pid, static_cast<std::uint64_t>(info.st_dev),
                                           static_cast<std::uint64_t>(info.st_ino));
}

std::optional<std::uint32_t> decimal_pid(std::string_view digits) {
  std::uint32_t pid = 0;
  if (digits.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole text must be one number that fits 32 bits: "12a" stops early and 4294967296
  // overflows, and both give none.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// "meeting.opus.<pid>.<n>.tmp", as earlier versions named the export's file.
std::optional<std::uint32_t> earlier_export_pid(std::string_view name) {
  const std::string prefix = std::string(MEETING_AUDIO_FILE) + ".";
  constexpr std::string_view SUFFIX = ".tmp";
  // The prefix and suffix can share a dot, as in "meeting.opus.tmp" with 16 characters against the
  // 17 needed. Without the length test the subtraction below would wrap around.
  if (!name.starts_with(prefix) || !name.ends_with(SUFFIX) || name.size() < prefix.size() + SUFFIX.size()) {
    return std::nullopt;
  }
  // "meeting.opus.1234.7.tmp" becomes "1234.7" here; the part after the first dot must be all
  // digits, so "1234.7.8" is refused, and 1234 is returned.
  name = name.substr(prefix.size(), name.size() - prefix.size() - SUFFIX.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view count = name.substr(dot + 1);
  if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return decimal_pid(name.substr(0, dot));
}

template <class Walk>
void collect(Walk walk, std::vector<fs::path>& found) {
  // A default-constructed Walk is the end iterator. An error ends the walk early, but the paths
  // already found stay in the list.
  std::error_code error;
  for (; !error && walk != Walk(); walk.increment(error)) {
    if (leftover_temporary_pid(walk->path().filename().string())) found.push_back(walk->path());
  }
}

}  // namespace

std::optional<std::uint32_t> leftover_temporary_pid(std::string_view name) {
  if (auto pid = syncsafe::writer_temporary_pid(name)) return pid;
  return earlier_export_pid(name);
}

TemporaryWriter temporary_writer(const fs::path& path, std::uint32_t pid, std::int64_t written_at_unix_ms) {
  const std::uint32_t own = platform::current_process_id();
  if (pid == own) {
    // Any one sign is enough to keep the file. The last one covers a file whose modification time
    // looks older than this process although the process has it open.
    const bool ours = syncsafe::writer_temporary_held(path) || !written_before_start(own, written_at_unix_ms) ||
                      holds_open(own, path);
    return ours ? TemporaryWriter::ThisProcess : TemporaryWriter::Gone;
  }
  const auto own_name = platform::process_name(own);
  const auto other = platform::process_name(pid);
  if (!other) return TemporaryWriter::Gone;
  // Without this program's own name any running process may be its copy.
  if (own_name && *other != *own_name) return TemporaryWriter::Gone;
  // A process of the same name may still have taken over the id from a dead writer. It counts as
  // the writer only if the file is not older than the process, or if it holds the file open.
  return !written_before_start(pid, written_at_unix_ms) || holds_open(pid, path) ? TemporaryWriter::AnotherRunning
                                                                                 : TemporaryWriter::Gone;
}

LeftoverVerdict judge_writer_temporary(const fs::path& path, std::int64_t now) {
  const auto pid = leftover_temporary_pid(path.filename().string());
  struct stat info {};
  if (!pid || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (temporary_writer(path, *pid, unix_ms(info.st_mtim)) != TemporaryWriter::Gone) return {};
  const std::int64_t written = info.st_mtim.tv_sec;
  // With a period of 600 s and now at 1300, a file written at 1000 is 300 s old and is looked at
  // again at 1600. A time slightly ahead of the clock waits too, while one more than 600 s ahead
  // counts as quiet, or a wrong clock could keep the file for as long as it is off.
  const bool quiet = written <= now ? now - written >= LEFTOVER_TEMPORARY_QUIET_SECONDS
                                    : written - now > LEFTOVER_TEMPORARY_QUIET_SECONDS;
  if (quiet) return {.goes = true, .look_again_at = std::nullopt};
  return {.goes = false, .look_again_at = written + LEFTOVER_TEMPORARY_QUIET_SECONDS};
}

LeftoverTemporarySweep sweep_writer_temporaries(const fs::path& folder, TemporaryWalk walk, std::int64_t now) {
  LeftoverTemporarySweep sweep;
  struct stat root {};
  // lstat does not follow a link, so a folder reached through one is not swept.
  if (::lstat(folder.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return sweep;
  // Candidates are gathered before any is removed, so the iterators never walk a folder while this
  // loop changes it.
  std::vector<fs::path> candidates;
  std::error_code error;
  // Links to folders are not followed by either walk.
  if (walk == TemporaryWalk::Below) {
    collect(fs::recursive_directory_iterator(folder, error), candidates);
  } else {
    collect(fs::directory_iterator(folder, error), candidates);
  }
  for (const fs::path& path : candidates) {
    const LeftoverVerdict verdict = judge_writer_temporary(path, now);
    // The sweep reports the earliest of the times, so one later look at that moment misses no file
    // that comes due first.
    if (verdict.look_again_at && (!sweep.look_again_at || *verdict.look_again_at < *sweep.look_again_at)) {
      sweep.look_again_at = verdict.look_again_at;
    }
    if (verdict.goes && syncsafe::syncsafe_remove_file(path)) sweep.removed.push_back(path);
  }
  return sweep;
}

}  // namespace tavik::session_store
