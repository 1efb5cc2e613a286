#pragma once
// The temporary files a writer leaves when its process dies between
// creating one and renaming it into place (a kill, a crash, a power loss):
// the safe writer's "<name>.tmp.<pid>.<n>" and the meeting.opus export's
// "meeting.opus.<pid>.<n>.tmp". The next writer takes a new name, so
// nothing else ever removes them. One rule decides, for every pass that
// sweeps them, when no running writer can own such a file:
//   - <pid> is this process and the file was written after it started:
//     this process's writer, whose caller decides (a write under way);
//   - <pid> is another running process of this program that started
//     before the file was written: its writer may still run, and the file
//     stays;
//   - otherwise (no process under <pid>, a process of another program, or
//     one that started after the file was written, a reused pid, this
//     process's included) the writer is gone. The file goes once nothing
//     has written it for LEFTOVER_TEMPORARY_QUIET_SECONDS, since a writer
//     of another machine that shares the profile, whose pid means nothing
//     here, writes it all along; a write time further ahead than that is
//     a broken clock.
// A process's start is known to about a second, so a file written within
// two seconds of it counts as written after it.
//
//   auto sweep = sweep_writer_temporaries(folder, TemporaryWalk::Below, now);
//   if (sweep.look_again_at) ...  // a file left only for its recent writes
//
// Thread contract: any thread; blocking file work; no locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tavik::session_store {

inline constexpr std::int64_t LEFTOVER_TEMPORARY_QUIET_SECONDS = 900;

enum class TemporaryWriter { ThisProcess, AnotherRunning, Gone };

// Who may own a temporary named with `pid` and last written at
// `written_at_unix_ms`, by the rule above.
TemporaryWriter temporary_writer(std::uint32_t pid, std::int64_t written_at_unix_ms);

// For a temporary whose writer is gone: true when it may go now; else the
// unix time at which it may.
struct LeftoverQuiet {
  bool quiet = false;
  std::int64_t quiet_at = 0;
};
LeftoverQuiet leftover_quiet(std::int64_t written_at_unix_seconds, std::int64_t now_unix_seconds);

enum class TemporaryWalk { FolderOnly, Below };

struct LeftoverTemporarySweep {
  std::vector<std::filesystem::path> removed;
  // The earliest unix time at which a file left only because it was
  // written to recently may be removed.
  std::optional<std::int64_t> look_again_at;
};

// Removes the safe writer's temporaries of `folder` (and of its folders
// below with TemporaryWalk::Below) whose writer is gone and that are
// quiet. Only plain files are removed; links are neither followed nor
// removed, so nothing outside the folder is touched. A file that cannot be
// removed stays for the next sweep.
LeftoverTemporarySweep sweep_writer_temporaries(const std::filesystem::path& folder, TemporaryWalk walk,
                                                std::int64_t now_unix_seconds);

}  // namespace tavik::session_store
