#pragma once
// Removing one session at the user's request: the whole folder, with its
// audio, transcripts and key file, and the folder's cached session key.
// The recording in progress is stopped by the caller first; a session
// whose finalize runs is refused, and no finalize can start on it while
// the folder goes.
//
//   TRY(delete_session_folder(state, "tavik-1700000000"));
//
// Thread contract: any thread but the UI thread; blocking file work.

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"

namespace tavik::library {

inline constexpr std::string_view FINALIZE_RUNS_TEXT =
    "this meeting is still being processed; delete it once processing has finished";

// Errors: Config "invalid session id: {id}" (checked before anything is
// touched); SessionNotFound (the id) when no such folder exists (a link is
// no session folder); Config FINALIZE_RUNS_TEXT while its finalize runs;
// the guarded removal's Config "session path escapes the sessions directory
// (symlink?)" (nothing deleted) and Io "delete {folder}: {error}" (what was
// removed stays removed).
std::expected<void, foundation::AppError> delete_session_folder(const foundation::AppState& state,
                                                                std::string_view session_id);

// What the sync side does when a session goes (the tombstone of a session
// that came from a phone): called with the session's folder and id while
// the import lock is held, before the folder is removed, so it can still
// read the manifest; what it returns runs under the same lock once the
// folder is gone (not after a failed removal). Set once at assembly,
// before any deletion; none by default.
using SessionDeletionHook =
    std::function<std::function<void()>(const std::filesystem::path& folder, std::string_view session_id)>;
void set_session_deletion_hook(SessionDeletionHook hook);

}  // namespace tavik::library
