#pragma once
// The temporary files a writer leaves when its process dies between
// creating one and renaming it into place (a kill, a crash, a power loss):
// "<name>.tmp.<pid>.<n>", the one name every writer gives its temporary
// (syncsafe/writer_temporary.h), and "meeting.opus.<pid>.<n>.tmp", which
// the meeting.opus export of earlier versions wrote. The next writer takes
// a new name, so nothing else ever removes them. One rule decides, for
// every pass that sweeps them, when no running writer can own such a file:
//   - <pid> is this process: a writer of this process holds it now, holds
//     it open, or it was written after this process started; its writer,
//     whose caller decides (a write under way);
//   - <pid> is another running process of this program that holds it open
//     or started before it was written: its writer may still run, and the
//     file stays;
//   - otherwise (no process under <pid>, a process of another program, or
//     one that started after the file was written, a reused pid, this
//     process's included) the writer is gone. The file goes once nothing
//     has written it for LEFTOVER_TEMPORARY_QUIET_SECONDS, since a writer
//     of another machine that shares the profile, whose pid means nothing
//     here, writes it all along; a write time further ahead than that is
//     a broken clock.
// "Started before it was written" compares ages, both taken now: the
// file's (now less its last write) and the process's, on the clock that
// counts from boot, so no step of the wall clock moves the process's
// start. A file written within two seconds of the start counts as written
// after it. A step of the wall clock between a write and the sweep ages
// the file by the step; the holds above keep a live writer's file
// whatever the clocks say.
//
//   auto sweep = sweep_writer_temporaries(folder, TemporaryWalk::Below, now);
//   if (sweep.look_again_at) ...  // a file left only for its recent writes
//
// Thread contract: any thread; blocking file work; no locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavik::session_store {

inline constexpr std::int64_t LEFTOVER_TEMPORARY_QUIET_SECONDS = 900;

// The writer's pid in a name of either form above; none for any other
// name.
std::optional<std::uint32_t> leftover_temporary_pid(std::string_view name);

enum class TemporaryWriter { ThisProcess, AnotherRunning, Gone };

// Who may own the temporary at `path`, named with `pid` and last written
// at `written_at_unix_ms`, by the rule above.
TemporaryWriter temporary_writer(const std::filesystem::path& path, std::uint32_t pid,
                                 std::int64_t written_at_unix_ms);

// What the rule says of one file now: whether it may go, and when a file
// left only for its recent writes may. Nothing goes that is not a plain
// file of a temporary's name.
struct LeftoverVerdict {
  bool goes = false;
  std::optional<std::int64_t> look_again_at;
};
LeftoverVerdict judge_writer_temporary(const std::filesystem::path& path, std::int64_t now_unix_seconds);

enum class TemporaryWalk { FolderOnly, Below };

struct LeftoverTemporarySweep {
  std::vector<std::filesystem::path> removed;
  // The earliest unix time at which a file left only because it was
  // written to recently may be removed.
  std::optional<std::int64_t> look_again_at;
};

// Removes the temporaries of `folder` (and of its folders below with
// TemporaryWalk::Below) whose writer is gone and that are quiet. Only
// plain files are removed; links are neither followed nor removed, so
// nothing outside the folder is touched. A file that cannot be removed
// stays for the next sweep.
LeftoverTemporarySweep sweep_writer_temporaries(const std::filesystem::path& folder, TemporaryWalk walk,
                                                std::int64_t now_unix_seconds);

}  // namespace tavik::session_store
