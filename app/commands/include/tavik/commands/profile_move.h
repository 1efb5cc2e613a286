#pragma once
// Looking at, switching to and moving the profile directory. The folder
// always comes from the folder picker (DialogPicks); switching and moving
// rewrite bootstrap.json and the application then restarts on the new
// folder.
//
// A move copies the whole profile into an empty folder, verifies the copy
// against the source, and only then points bootstrap.json at it. The old
// folder is never changed or deleted: it may hold files of the user's own,
// and the user removes it when they choose. A failure leaves the source in
// use and complete and removes what the copy made; a move cut short by a
// crash leaves bootstrap.json naming the source, and the next attempt into
// the same folder clears the unfinished copy (a marker file names it as
// ours).
//
// Thread contract: any thread; the move blocks for the whole copy and runs
// on a blocking worker.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/json/json.h"

namespace tavik::commands {

struct ProfileProbe {
  bool is_current = false;   // the folder exists and is the current profile
  bool has_profile = false;  // it holds keys.vault.json, else settings.json (regular files after links)
  bool empty = false;        // it does not exist or has no entries
  bool operator==(const ProfileProbe&) const = default;
};
const json::Record<ProfileProbe>& json_record(json::Tag<ProfileProbe>);

// True when listing the folder yields no entry at all (an entry that
// cannot be read counts); the I/O error when it cannot be listed.
base::IoResult<bool> probe_profile_folder(const std::filesystem::path& folder);

// Io "read {}: {}" when the candidate exists and cannot be listed. Creates,
// changes and deletes nothing.
std::expected<ProfileProbe, foundation::AppError> probe_profile_dir_body(const std::filesystem::path& current,
                                                                         std::string_view candidate);

// The checks and the bootstrap change of a switch, in the order a switch
// makes them; the caller restarts the application on success.
// `recording` tells whether a recording runs or is paused.
std::expected<void, foundation::AppError> switch_profile_body(const std::filesystem::path& current, DialogPicks& picks,
                                                              std::string_view path, bool recording);

// One report of a move's progress: the stage ("copying" or "verifying")
// and the files done of the total.
struct MoveProgress {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const MoveProgress&) const = default;
};
const json::Record<MoveProgress>& json_record(json::Tag<MoveProgress>);
inline constexpr std::string_view MOVE_PROGRESS_EVENT = "profile:move-progress";
using MoveProgressFn = std::function<void(const MoveProgress&)>;

// The name of the marker an unfinished copy carries in its destination.
inline constexpr std::string_view MOVE_MARKER = ".tavik-move-incomplete";

// Copies, verifies and points bootstrap.json at the destination. Errors:
// Io "destination is the same as the current profile directory", "the
// destination lies inside the current profile directory", "create {}:
// {}", "read {}: {}", "destination {} is not empty; choose an empty
// folder", "copy failed: {}", "update bootstrap: {}".
std::expected<void, foundation::AppError> move_profile_body(const std::filesystem::path& current,
                                                            std::string_view destination,
                                                            const MoveProgressFn& progress = {});

// What writes into the profile while a move would copy it. A recording or
// a finalize that ran on during the copy would put the rest of its session
// into the old folder only, so the moved library would hold it unfinished.
struct ProfileWriters {
  bool recording = false;   // a recording runs or is paused
  bool finalizing = false;  // a finalize of some session runs
};

// The move as the command runs it: refused while a recording runs
// (Config "a recording is in progress — stop it before moving the
// profile") or a finalize runs (Config "a recording is still being
// finished — wait for it before moving the profile"), and while
// TAVIK_PROFILE_DIR names the profile (Config "the profile folder is set by
// TAVIK_PROFILE_DIR; unset it before moving the profile"); then the folder
// must be the one picked under "profile-move", which is forgotten after
// success.
std::expected<void, foundation::AppError> move_profile_task(const std::filesystem::path& current, DialogPicks& picks,
                                                            std::string_view destination, ProfileWriters writers,
                                                            const MoveProgressFn& progress = {});

}  // namespace tavik::commands
