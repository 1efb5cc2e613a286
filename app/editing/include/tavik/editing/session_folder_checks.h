#pragma once
// The guard of every change to a whole session folder: the folder, with
// every link on its way resolved, must lie inside the profile's sessions
// folder. Deletion of a session, the sync import and phone tombstones
// remove folders only through remove_session_folder.
//
//   TRY(remove_session_folder(foundation::sessions_path(profile), folder));
//
// Thread contract: any thread; blocking file work.

#include <expected>
#include <filesystem>

#include "tavik/foundation/app_error.h"

namespace tavik::editing {

// The folder's canonical path when it lies strictly inside the sessions
// root (both resolved). Errors, all Config: "canonicalize session path: {}",
// "canonicalize sessions root: {}", "session path escapes the sessions
// directory (symlink?)".
std::expected<std::filesystem::path, foundation::AppError> ensure_inside_sessions_root(
    const std::filesystem::path& sessions_root, const std::filesystem::path& session_folder);

// Checks the folder as above (nothing is deleted when it fails), deletes it
// with everything in it (links inside are removed, not followed), then
// forgets the cached session key under the path as given and under the
// canonical one, whatever the deletion's outcome. Io "delete {}: {}" when
// the deletion fails; what it removed stays removed.
std::expected<void, foundation::AppError> remove_session_folder(const std::filesystem::path& sessions_root,
                                                                const std::filesystem::path& session_folder);

// Whether `inner` equals `outer` or lies below it, comparing whole path
// components of the two paths as given (no file system access).
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace tavik::editing
