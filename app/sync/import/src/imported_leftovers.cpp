#include "tavik/sync/import/imported_leftovers.h"

#include <mutex>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/sync/import/held_staged_files.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/import_record_lock.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/inbox/staged_removal.h"

namespace tavik::sync {

std::vector<std::filesystem::path> sweep_imported_staged_files(const std::filesystem::path& inbox_root,
                                                               const std::filesystem::path& sessions_folder,
                                                               const IdentityX25519Secret& opening) {
  std::vector<std::filesystem::path> removed;
  const std::vector<std::pair<std::string, std::string>> staged_sessions = list_staged_sessions(inbox_root);
  if (staged_sessions.empty()) return removed;
  // The import writes its record under the library id, which differs from
  // the phone's session id when the import minted one.
  const OriginMap origins = origin_session_map(sessions_folder);
  for (const auto& [device, session] : staged_sessions) {
    const StagedSessionView view{inbox_root, device, session, opening};
    const std::string library_id = nested_map_get(origins, device, session);
    // The record, what a hello claimed, and each staged file as it was
    // before its digest was taken (with no lock held, so that no store
    // waits for it) must all still be so under the hold.
    const auto unclaimed_record = [&]() -> std::optional<TextMap> {
      if (read_claim(inbox_root, device, session)) return std::nullopt;
      return read_imported_marker(inbox_root, device, library_id);
    };
    std::optional<TextMap> record;
    {
      std::lock_guard records(import_record_lock());
      record = unclaimed_record();
    }
    if (!record) continue;
    const StagedFilesHeld staged = staged_files_held(view, *record);
    if (staged.held.empty() || !staged.not_held.empty()) continue;
    std::lock_guard records(import_record_lock());
    const StagedStoresHeldOff stores_held;
    if (unclaimed_record() != record || !staged_files_unchanged(view, staged)) continue;
    if (!remove_staged_files(stores_held, inbox_root, device, session, staged.held)) continue;
    TAVIK_LOG_INFO(log_target::SERVER, "sync: removed the staged files of {} from {}, imported already", session,
                   device);
    removed.push_back(staged_sessions_dir(inbox_root, device) / session);
  }
  return removed;
}

}  // namespace tavik::sync
