#pragma once
// The profile directory and the fixed places inside it, and the per-user
// configuration folder.
//
// The path functions only compute paths; the resolving functions create
// the folders they name and return their errors without logging (they run
// before the log exists). Nothing here caches a result.
//
// Thread contract: every function may run on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"

namespace tavik::foundation {

using Path = std::filesystem::path;

// TAVIK_PROFILE_DIR (set, valid UTF-8, not empty) after home expansion,
// else the bootstrap file's folder, which must be an absolute path after
// home expansion (an empty or relative one is refused with an
// invalid-argument error); the candidate's sessions folder is created with
// its parents. Nothing when neither names a folder.
base::IoResult<std::optional<Path>> profile_dir_override();
// The platform data folder ($XDG_DATA_HOME/tavik), created with its
// sessions folder.
base::IoResult<Path> platform_default_profile_dir();
// The same folder, computed without creating anything; nothing when the
// user's base folders cannot be determined.
std::optional<Path> platform_default_profile_path();
// The profile directory of this run: the override, else the platform
// default. The override's error does not stop start-up; it is kept so that
// start-up can log it once the log is open.
struct ProfileResolution {
  std::optional<Path> dir;                    // none: start-up cannot go on
  std::optional<std::string> override_error;  // why the override was not used
  std::optional<std::string> default_error;   // why the platform default failed
};
ProfileResolution resolve_profile_dir();

// "~" and "~/rest" against $HOME; every other text unchanged.
Path expand_home(std::string_view text);

Path models_path(const Path& profile);
Path sessions_path(const Path& profile);
Path settings_path(const Path& profile);
Path logs_path(const Path& profile);
// This machine's record of microphone levels and mute flags the program
// changed and must put back ("mic-levels.<machine id>").
Path mic_levels_path(const Path& profile);
// The sessions folder joined with the last component of `session_id`
// ("/" and "\" both separate); "_invalid_" when that component is empty,
// "." or "..", or holds a control character (a NUL among them), so no id
// can name a folder outside the sessions folder.
Path session_dir(const Path& profile, std::string_view session_id);

// 16 hex digits of the SHA-256 of the profile's real path (its absolute
// form when that cannot be resolved): the name of what belongs to one
// profile but lives outside it (its lock in the runtime folder, the web
// view's caches).
std::string profile_key(const Path& profile);

// The per-user configuration folder ($XDG_CONFIG_HOME/tavik), created.
base::IoResult<Path> app_config_dir();
// The same folder, computed without creating anything; nothing when the
// user's base folders cannot be determined.
std::optional<Path> app_config_path();

}  // namespace tavik::foundation
