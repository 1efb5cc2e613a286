#pragma once
// A session's meta.json follows the tag and contact ids that merges and
// deletions retired: memberships of a removed tag end, those of a merged
// tag move to its survivor (unless the survivor's own is as recent), and a
// speaker linked to a removed contact loses the link while one linked to a
// merged contact follows it.

#include <filesystem>

#include "tavik/recording/session_meta.h"
#include "tavik/session_store/recording_error.h"
#include "tavik/sync/merge/id_changes.h"

namespace tavik::sync {

// Rewrites the meta in place; takes no lock. Any thread.
void apply_id_rewrites_to_meta(recording::SessionMeta& meta, const IdChanges& tags, const IdChanges& contacts);

// The same on the session folder's meta.json, read, compared and written
// under the session meta lock (the caller must not hold it): true when the
// file was rewritten, false when nothing changed. A meta.json that exists
// but cannot be read or opened now is an error and stays as it is: a record
// derived without it must never replace it. Blocking file work.
session_store::RecordingResult<bool> apply_profile_id_changes(const std::filesystem::path& folder,
                                                              const IdChanges& tags, const IdChanges& contacts);

}  // namespace tavik::sync
