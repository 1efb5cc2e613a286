#pragma once
// The edits the editors of meta.json apply: speaker names (end to end
// under the session meta lock, or to a loaded record), the title, the
// rewrites of tag and contact ids after merges and deletions, and the
// seeding of a name that must not overwrite one.
//
//   bool changed = TRY(set_speaker_name(folder, 3, "Ana", contact_id, now_unix_seconds()));
//
// Thread contract: any thread. set_speaker_name and clear_speaker_name take
// the session meta lock (the caller must not hold it); the _locked forms
// and the in-memory edits take none.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tavik/session_store/recording_error.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::session_store {

// Names the cluster of the session's current run: true when meta.json was
// rewritten (which also mirrors the manifest), false when it already held
// exactly this entry. Errors: NoDiarizationRun when the session has no run
// id, and those of load_session_meta_for_edit and write_session_meta.
RecordingResult<bool> set_speaker_name(const std::filesystem::path& folder, std::uint32_t cluster_id,
                                       std::string_view display_name, std::optional<std::string> contact_id,
                                       std::int64_t at_unix_seconds);
// The same for a caller that holds the session meta lock already (to change
// the manifest's label in the same hold) and has looked up the run id.
RecordingResult<bool> set_speaker_name_locked(const std::filesystem::path& folder, std::string_view run_id,
                                              std::uint32_t cluster_id, std::string_view display_name,
                                              std::optional<std::string> contact_id, std::int64_t at_unix_seconds);
// The same with an empty name and no contact: the speaker has no name.
RecordingResult<bool> clear_speaker_name(const std::filesystem::path& folder, std::uint32_t cluster_id,
                                         std::int64_t at_unix_seconds);
// clear_speaker_name for a caller that holds the session meta lock already.
RecordingResult<bool> clear_speaker_name_locked(const std::filesystem::path& folder, std::string_view run_id,
                                                std::uint32_t cluster_id, std::int64_t at_unix_seconds);

// Puts a fresh speaker entry (no unknown members) under the run and the
// cluster's decimal key, replacing one that was there.
void put_speaker_name(SessionMeta& meta, std::string_view run_id, std::uint32_t cluster_id,
                      std::string_view display_name, std::optional<std::string> contact_id,
                      std::int64_t at_unix_seconds);

// Replaces the title register with a fresh one.
void set_meta_title(SessionMeta& meta, std::string_view title, std::int64_t at_unix_seconds);

// How the ids of one kind of record (tags, or contacts) changed.
struct IdRewrite {
  std::map<std::string, std::string> merged;  // merged id -> the id it now stands for
  std::set<std::string> deleted;              // ids that stand for nothing any more
};

// In tag_ids and in dismissed_suggested_tag_ids, each on its own: deleted
// ids go; merged ids move under their surviving id unless that id already
// holds a register stamped as late or later. Stamps never change.
void rewrite_meta_tag_ids(SessionMeta& meta, const IdRewrite& rewrite);

// Every speaker's contact link: a deleted contact is unlinked (the name
// stays), a merged one follows its surviving id.
void rewrite_meta_contact_ids(SessionMeta& meta, const IdRewrite& rewrite);

// Adds a name for the cluster of the run unless the run already has an
// entry for it (even a blank one).
void seed_speaker_name(SessionMeta& meta, std::string_view run_id, std::uint32_t cluster_id,
                       std::string_view display_name, std::int64_t at_unix_seconds);

}  // namespace tavik::session_store
