#pragma once
// The process table, read from /proc: this process's id, the executable
// name of a running process and when it started.
//
// Thread contract: any thread; nothing is cached.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavik::platform {

inline constexpr const char* PROC_ROOT = "/proc";

std::uint32_t current_process_id();

// The executable's file name of a running process (the last component of
// its /proc/<pid>/exe link, without the " (deleted)" mark the kernel adds
// after the file was replaced, as it is after a rebuild), falling back to
// /proc/<pid>/comm when the link cannot be read. Nothing when no such
// process runs. The bytes are as the system gives them.
std::optional<std::string> process_name(std::uint32_t pid,
                                        const std::filesystem::path& proc_root = PROC_ROOT);

// When a running process started, in unix milliseconds: its start in clock
// ticks after boot (/proc/<pid>/stat) added to the boot time (/proc/stat
// "btime", whole seconds), so the answer may be up to a second early or
// late. Nothing when no such process runs or the files do not read.
std::optional<std::int64_t> process_started_at_unix_ms(std::uint32_t pid,
                                                       const std::filesystem::path& proc_root = PROC_ROOT);

// How long ago a running process started, in milliseconds, on the clock
// that counts from boot (suspend included): its start in clock ticks after
// boot (/proc/<pid>/stat) against CLOCK_BOOTTIME now, to a clock tick. No
// wall clock enters it, so setting the time changes nothing. Nothing when
// no such process runs or its stat does not read.
std::optional<std::int64_t> process_age_ms(std::uint32_t pid, const std::filesystem::path& proc_root = PROC_ROOT);

// Whether the running process holds the file of `device` and `inode` open
// (a descriptor in /proc/<pid>/fd leads to it). False when it holds none,
// runs no longer, or its descriptors cannot be read (another user's).
bool process_holds_file_open(std::uint32_t pid, std::uint64_t device, std::uint64_t inode,
                             const std::filesystem::path& proc_root = PROC_ROOT);

}  // namespace tavik::platform
