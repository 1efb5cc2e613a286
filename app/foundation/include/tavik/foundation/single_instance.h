#pragma once
// One running copy per profile. The holder keeps an exclusive flock on the
// profile's "tavik.lock" for the life of its process and records its
// process id in the file; a second copy finds the flock taken and refuses
// to start. Because the kernel drops the flock when the holder exits (or
// crashes), a leftover file never blocks a start, and two copies started at
// the same instant can never both win.
//
// A profile that cannot be written keeps its guard: the existing lock file
// opened for reading takes the flock, and without one a lock file in the
// user's runtime folder named after the profile's real path
// (runtime_lock_path) stands in.
//
// Where the file system offers no flock, the check falls back to the
// process id in the file: held when it names another running process with
// the same executable name.
//
// Also the generator of random bearer tokens.
//
// Thread contract: single_instance_lock and write_instance_lock run once,
// on the main thread, at start-up. lock_holder_alive and random_token may
// run on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::foundation {

inline constexpr std::string_view INSTANCE_LOCK_FILE = "tavik.lock";

// True when another running copy holds this profile. Otherwise this
// process now holds the flock (kept until it exits) and the answer is
// false; every failure to read or parse the file also gives false.
bool single_instance_lock(const std::filesystem::path& profile);

// $XDG_RUNTIME_DIR/tavik/profile-<16 hex digits of SHA-256 of the
// profile's real path>.lock; none without a runtime folder.
std::optional<std::filesystem::path> runtime_lock_path(const std::filesystem::path& profile);

// The check used where the file system offers no flock: true when the
// lock file names a running process, other than this one, with this
// program's executable name. Any read or parse failure gives false.
bool recorded_holder_running(const std::filesystem::path& profile);

// Writes this process's id into the lock file, in place. A failure is
// logged at WARN (target "single_instance") and start-up goes on.
void write_instance_lock(const std::filesystem::path& profile);

// True when a process with this id runs and has the caller's executable
// name (compared byte for byte after lossy UTF-8 conversion).
bool lock_holder_alive(std::uint32_t pid);

// The lock file's content as a process id: white space trimmed at both
// ends, an optional single "+", then ASCII digits that fit 32 bits.
std::optional<std::uint32_t> parse_lock_pid(std::string_view text);

// Lets go of the flock this process took, so a test can take it again.
void release_instance_lock_for_tests();

// 32 bytes from the cryptographic generator in URL-safe base64 without
// padding: always 43 characters.
std::string random_token();

}  // namespace tavik::foundation
