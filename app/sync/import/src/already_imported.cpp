/*
 * Tells whether a staged phone session already became a library session, and what a repeated
 * upload of it calls for. The first function follows the origin map to a library folder and gives
 * that folder's id with its import record; the second turns a comparison of the staged files with
 * such a record into a verdict.
 */
#include "tavik/sync/import/already_imported.h"

#include <variant>

#include "tavik/sync/import/library_links.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/library_origin.h"

namespace tavik::sync {

std::optional<ImportedBefore> imported_before(const StagedSessionView& view,
                                              const std::filesystem::path& sessions_folder) {
  if (!is_session_id(view.session)) return std::nullopt;
  // A hello asked for this session's files: the import is what it awaits.
  if (read_claim(view.inbox_root, view.device_id, view.session)) return std::nullopt;
  std::string library_id = nested_map_get(origin_session_map(sessions_folder), view.device_id, view.session);
  const std::filesystem::path folder = sessions_folder / library_id;
  // The map entry alone does not prove it: the folder's own origin must name this phone too.
  const OriginDevice origin = origin_device_of(folder);
  const auto* device = std::get_if<std::string>(&origin);
  if (device == nullptr || *device != view.device_id || !is_real_folder(folder)) return std::nullopt;
  std::optional<TextMap> record = read_imported_marker(view.inbox_root, view.device_id, library_id);
  if (!record) return std::nullopt;
  return ImportedBefore{std::move(library_id), std::move(*record)};
}

UploadAgain judge_upload_again(const StagedFilesHeld& staged) {
  if (!staged.not_staged.empty()) return UploadAgain::Incomplete;
  if (staged.manifest_held && staged.not_held.empty()) return UploadAgain::Unchanged;
  return UploadAgain::Import;
}

}  // namespace tavik::sync
