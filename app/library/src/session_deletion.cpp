#include "tavik/library/session_deletion.h"

#include <fmt/format.h>

#include "tavik/editing/session_folder_checks.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/session_folders.h"

namespace tavik::library {

using foundation::AppError;

namespace {

SessionDeletionHook& deletion_hook() {
  static SessionDeletionHook hook;
  return hook;
}

}  // namespace

void set_session_deletion_hook(SessionDeletionHook hook) { deletion_hook() = std::move(hook); }

std::expected<void, AppError> delete_session_folder(const foundation::AppState& state, std::string_view session_id) {
  if (!is_valid_session_id(session_id)) {
    return std::unexpected(AppError::config(fmt::format("invalid session id: {}", session_id)));
  }
  const std::filesystem::path folder = foundation::session_dir(state.profile_dir(), session_id);
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) {
    return std::unexpected(AppError::session_not_found(std::string(session_id)));
  }
  // Holding the session's finalize slot keeps a finalize from starting on
  // a folder that is going away; one that runs already keeps the folder.
  auto slot = finalize::claim_finalize_slot(session_id);
  if (!slot) return std::unexpected(AppError::config(std::string(FINALIZE_RUNS_TEXT)));
  {
    // The escape check, the removal and forgetting the folder's key are the
    // guarded removal every deleter of a whole session folder goes through.
    // This lock is also the import lock: no phone import or tombstone
    // runs between reading the folder's origin and recording its removal.
    std::lock_guard lock(finalize::session_folder_lock());
    std::function<void()> after_removal;
    if (deletion_hook()) after_removal = deletion_hook()(folder, session_id);
    if (auto removed = editing::remove_session_folder(foundation::sessions_path(state.profile_dir()), folder); !removed) {
      return removed;
    }
    if (after_removal) after_removal();
  }
  // A session that waited for its finalize (an import the user cancelled)
  // no longer holds its folder's key.
  finalize::remove_pending_finalize(session_id);
  return {};
}

}  // namespace tavik::library
