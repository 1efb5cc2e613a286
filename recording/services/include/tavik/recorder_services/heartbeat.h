#pragma once
// The heartbeat file of a session being recorded: which process on which
// machine owns the recording, and when it last proved to be alive. Orphan
// recovery leaves a session alone while its heartbeat is live, so that a
// recording still running (here, in another copy of the program, or on
// another machine sharing the profile) is never finalized under its feet.
//
// The file "heartbeat" in the session folder is UTF-8 text, replaced whole
// on every write (sealed as a stream in a sealed folder):
//   1. the process id in decimal;
//   2. the write time in unix seconds;
//   3. the machine's host name (empty when unknown);
//   4. the process's start time in clock ticks after boot;
//   5. the kernel's boot id.
// Readers of the first three lines ignore the rest. The last two make the
// liveness check exact: a process id that the system has since given to
// another process, or one from before a reboot, never keeps a dead
// recording live.
//
// Thread contract: any thread; writes of one session are serialised by
// its folder's path lock. The caller must not hold that lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"

namespace tavik::recorder_services {

// A heartbeat of another machine counts as live while it is younger than
// this, and as stale when it claims a time further ahead than this.
inline constexpr std::uint64_t HEARTBEAT_FRESH_SECONDS = 900;

struct Heartbeat {
  std::uint32_t pid = 0;
  std::uint64_t written_at = 0;  // unix seconds
  std::optional<std::string> host;
  std::optional<std::uint64_t> process_start_ticks;
  std::optional<std::string> boot_id;
  bool operator==(const Heartbeat&) const = default;
};

// Writes this process's heartbeat at `path`, atomically, under the session
// folder's path lock. The file system's and the sealing layer's errors.
base::IoResult<void> write_heartbeat(const std::filesystem::path& path);

// Reads a heartbeat, plain or sealed. Errors: the file's (a missing file is
// not found), invalid data for text that is not UTF-8, "missing pid line"
// or "missing ts line".
base::IoResult<Heartbeat> read_heartbeat(const std::filesystem::path& path);

// The heartbeat's text as written.
std::string format_heartbeat(const Heartbeat& heartbeat);
// The heartbeat in a text (the same rules as read_heartbeat).
base::IoResult<Heartbeat> parse_heartbeat(std::string_view text);

// What the liveness check knows of this machine and this moment.
struct LivenessProbe {
  std::string host;  // this machine's host name; empty when unknown
  std::uint32_t own_pid = 0;
  std::optional<std::string> boot_id;
  std::uint64_t now_unix_seconds = 0;
  // The start time of a running process, none when no such process runs.
  std::optional<std::uint64_t> (*process_start_ticks)(std::uint32_t pid) = nullptr;
};

// This machine and this moment.
LivenessProbe current_liveness_probe();

// Whether the heartbeat belongs to a recording that still runs. Written on
// this machine (same non-empty host name): live when its process still
// runs with the start time written beside its id, in the same boot; a
// heartbeat without a start time counts only while its process runs and
// it is younger than 900 s. Written elsewhere, or with no host: live while
// younger than 900 s by this machine's clock; a time more than 900 s in
// the future is a broken clock, not a live recording.
bool heartbeat_is_live(const Heartbeat& heartbeat, const LivenessProbe& probe);

// The host identity of a host name: the name itself, or empty when there is
// none, it is not valid UTF-8, or it is "unknown-machine".
std::string heartbeat_host_of(const std::optional<std::string>& name);
// This process's host identity, looked up once; empty when unknown.
const std::string& cached_host_name();

}  // namespace tavik::recorder_services
