/*
 * Runs the checks a cut must pass in a fixed order: the folder exists, it lies inside the sessions
 * root, no finalize or resume holds the session, and it is not being recorded. The first failure
 * returns its error; success moves both claimed slots into the CutSession.
 */
#include "cut_guard.h"

#include "tavik/editing/session_folder_checks.h"
#include "tavik/foundation/profile.h"

namespace tavik::editing {

namespace fs = std::filesystem;

EditResult<CutSession> open_for_cut(const EditingHost& host, std::string_view session_id) {
  const fs::path folder = foundation::session_dir(host.profile_dir, session_id);
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
  const fs::path sessions_root = foundation::sessions_path(host.profile_dir);
  if (auto inside = ensure_inside_sessions_root(sessions_root, folder); !inside) {
    return std::unexpected(std::move(inside.error()));
  }
  std::optional<finalize::FinalizeSlot> slot = finalize::claim_finalize_slot(session_id);
  if (!slot) return std::unexpected(AppError::config(std::string(STILL_PROCESSING_TEXT)));
  // A resumed finalize holds no finalize slot, only its resume slot.
  std::optional<finalize::FinalizeSlot> resume_slot = finalize::claim_resume_slot(session_id);
  if (!resume_slot) return std::unexpected(AppError::config(std::string(STILL_PROCESSING_TEXT)));
  // Asked last, with both slots already held; returning here destroys them. A host without this
  // callback counts as not recording.
  if (host.is_recording && host.is_recording(session_id)) {
    return std::unexpected(AppError::config(std::string(STILL_RECORDING_TEXT)));
  }
  return CutSession{.sessions_root = sessions_root,
                    .folder = folder,
                    .slot = std::move(*slot),
                    .resume_slot = std::move(*resume_slot)};
}

}  // namespace tavik::editing
