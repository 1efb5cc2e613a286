#include "tavik/sync/merge/meta_id_rewrites.h"

#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::sync {

void apply_id_rewrites_to_meta(recording::SessionMeta& meta, const IdChanges& tags, const IdChanges& contacts) {
  session_store::rewrite_meta_tag_ids(meta, session_store::IdRewrite{tags.rewrites, removed_id_set(tags)});
  session_store::rewrite_meta_contact_ids(meta, session_store::IdRewrite{contacts.rewrites, removed_id_set(contacts)});
}

session_store::RecordingResult<bool> apply_profile_id_changes(const std::filesystem::path& folder,
                                                              const IdChanges& tags, const IdChanges& contacts) {
  const session_store::SessionMetaLock lock = session_store::lock_session_meta();
  auto meta = session_store::load_session_meta_for_edit(folder);
  if (!meta) return std::unexpected(std::move(meta.error()));
  const recording::SessionMeta before = *meta;
  apply_id_rewrites_to_meta(*meta, tags, contacts);
  if (*meta == before) return false;
  if (auto written = session_store::write_session_meta(folder, *meta); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return true;
}

}  // namespace tavik::sync
