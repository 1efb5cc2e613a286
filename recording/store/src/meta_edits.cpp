/*
 * Edits the session meta record, which holds a title, tag memberships and speaker names grouped by
 * diarization run. The put, set, seed and rewrite functions change a SessionMeta in memory and
 * leave saving to the caller. The set_speaker_name and clear_speaker_name families go through the
 * file: load the record, change it, and write it only if it differs. That load, change and write
 * has to run under one session meta lock, or a concurrent edit could be lost. Replaced entries
 * carry the time of the edit, and the stamps decide which membership wins when two ids merge.
 */
#include "tavik/session_store/meta_edits.h"

#include <utility>
#include <vector>

#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/speakers_file.h"

namespace tavik::session_store {

namespace {

// Deleted ids go first, so an id listed as both deleted and merged is dropped and not moved to a
// survivor.
void rewrite_memberships(recording::MetaMemberships& map, const IdRewrite& rewrite) {
  std::erase_if(map, [&](const auto& entry) { return rewrite.deleted.contains(entry.first); });
  // Set aside in the order of the removed ids, then put back.
  std::vector<std::pair<std::string, MetaMembership>> moved;
  for (auto it = map.begin(); it != map.end();) {
    const auto merged = rewrite.merged.find(it->first);
    if (merged == rewrite.merged.end()) {
      ++it;
      continue;
    }
    // The membership is moved out before its entry is erased. Inserting under the survivor right
    // here would add entries to the map while it is being walked, and the loop could then meet an
    // entry it had just placed.
    moved.emplace_back(merged->second, std::move(it->second));
    it = map.erase(it);
  }
  for (auto& [survivor, membership] : moved) {
    const auto held = map.find(survivor);
    // The newer stamp wins and a tie keeps what the survivor already holds. With the survivor at
    // 100, a moved membership stamped 100 is dropped, while one stamped 120 replaces the whole
    // entry, its on flag included.
    if (held != map.end() && held->second.updated_at_unix_seconds >= membership.updated_at_unix_seconds) continue;
    map.insert_or_assign(survivor, std::move(membership));
  }
}

}  // namespace

// Names are stored per run, so a folder without a diarization run gives an error instead of an
// entry with no run to belong to. This variant takes the session meta lock itself; a thread that
// already holds it must call set_speaker_name_locked, because lock_session_meta aborts on a second
// request.
RecordingResult<bool> set_speaker_name(const std::filesystem::path& folder, std::uint32_t cluster_id,
                                       std::string_view display_name, std::optional<std::string> contact_id,
                                       std::int64_t at_unix_seconds) {
  const std::optional<std::string> run_id = diarization_run_id(folder);
  if (!run_id) return std::unexpected(RecordingError::no_diarization_run(folder));
  const SessionMetaLock lock = lock_session_meta();
  return set_speaker_name_locked(folder, *run_id, cluster_id, display_name, std::move(contact_id), at_unix_seconds);
}

// The caller holds the session meta lock and supplies the run id. The result is true when a
// changed record was written and false when the edit left it equal to what was loaded.
RecordingResult<bool> set_speaker_name_locked(const std::filesystem::path& folder, std::string_view run_id,
                                              std::uint32_t cluster_id, std::string_view display_name,
                                              std::optional<std::string> contact_id, std::int64_t at_unix_seconds) {
  SessionMeta meta = TRY(load_session_meta_for_edit(folder));
  // The copy is what lets an edit without effect skip the write of the meta file and the manifest
  // update that follows it.
  const SessionMeta before = meta;
  put_speaker_name(meta, run_id, cluster_id, display_name, std::move(contact_id), at_unix_seconds);
  if (meta == before) return false;
  TRY(write_session_meta(folder, meta));
  return true;
}

// Clearing takes the same path as naming, so the entry stays in the run's map with a fresh stamp
// instead of being erased. A later seed_speaker_name finds that entry and leaves it alone.
RecordingResult<bool> clear_speaker_name(const std::filesystem::path& folder, std::uint32_t cluster_id,
                                         std::int64_t at_unix_seconds) {
  return set_speaker_name(folder, cluster_id, "", std::nullopt, at_unix_seconds);
}

RecordingResult<bool> clear_speaker_name_locked(const std::filesystem::path& folder, std::string_view run_id,
                                                std::uint32_t cluster_id, std::int64_t at_unix_seconds) {
  return set_speaker_name_locked(folder, run_id, cluster_id, "", std::nullopt, at_unix_seconds);
}

// Replaces the cluster's whole entry, so passing no contact_id also unlinks a contact set earlier.
// The run's map is created if this is its first name, and cluster 3 is stored under the key "3".
void put_speaker_name(SessionMeta& meta, std::string_view run_id, std::uint32_t cluster_id,
                      std::string_view display_name, std::optional<std::string> contact_id,
                      std::int64_t at_unix_seconds) {
  meta.speaker_maps[std::string(run_id)].insert_or_assign(std::to_string(cluster_id),
                                                          MetaSpeaker{.display_name = std::string(display_name),
                                                                      .contact_id = std::move(contact_id),
                                                                      .updated_at_unix_seconds = at_unix_seconds,
                                                                      .extra = {}});
}

void set_meta_title(SessionMeta& meta, std::string_view title, std::int64_t at_unix_seconds) {
  meta.title = MetaCell{.value = std::string(title), .updated_at_unix_seconds = at_unix_seconds, .extra = {}};
}

void rewrite_meta_tag_ids(SessionMeta& meta, const IdRewrite& rewrite) {
  rewrite_memberships(meta.tag_ids, rewrite);
  rewrite_memberships(meta.dismissed_suggested_tag_ids, rewrite);
}

// Walks the speakers of every run, not just the current one. A deleted contact loses only the link
// and a merged one points to the survivor; display names and stamps stay as they were.
void rewrite_meta_contact_ids(SessionMeta& meta, const IdRewrite& rewrite) {
  for (auto& [run, speakers] : meta.speaker_maps) {
    for (auto& [key, speaker] : speakers) {
      if (!speaker.contact_id) continue;
      if (rewrite.deleted.contains(*speaker.contact_id)) {
        speaker.contact_id.reset();
      } else if (const auto merged = rewrite.merged.find(*speaker.contact_id); merged != rewrite.merged.end()) {
        speaker.contact_id = merged->second;
      }
    }
  }
}

// Unlike put_speaker_name, try_emplace keeps an entry that already exists, whatever its stamp, so
// a seeded name cannot replace one that was set or cleared before.
void seed_speaker_name(SessionMeta& meta, std::string_view run_id, std::uint32_t cluster_id,
                       std::string_view display_name, std::int64_t at_unix_seconds) {
  meta.speaker_maps[std::string(run_id)].try_emplace(std::to_string(cluster_id),
                                                     MetaSpeaker{.display_name = std::string(display_name),
                                                                 .contact_id = std::nullopt,
                                                                 .updated_at_unix_seconds = at_unix_seconds,
                                                                 .extra = {}});
}

}  // namespace tavik::session_store
