/*
 * Merges the meta.json records a phone left in the inbox into the library sessions linked to them.
 * Each record is parsed, matched to a library folder, clamped against future times and merged
 * under the session meta lock; the merge is then noted in the merged index and the record leaves
 * the inbox. A record that does not parse is dropped, while one with no linked session folder, or
 * whose merge fails, stays for a later pass.
 */
#include "tavik/sync/merge/phone_meta_intake.h"

#include <string>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/recording/session_meta.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/merge/id_changes.h"
#include "tavik/sync/merge/meta_id_rewrites.h"
#include "tavik/sync/merge/phone_record_times.h"
#include "tavik/sync/merge/session_meta_merge.h"

namespace tavik::sync {

namespace {

constexpr std::string_view META_FILE = "meta.json";

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Merges under the session meta lock; false (logged) when meta.json could
// not be had or written, so the record stays for the next hello.
bool merge_into_library(const std::filesystem::path& folder, const recording::SessionMeta& phone,
                        const ProfileIdChanges& changes, std::string_view phone_session, std::string_view device_id) {
  // Held until return, so the load, the merge and the write are one step to other holders of this
  // lock.
  const session_store::SessionMetaLock lock = session_store::lock_session_meta();
  // A meta.json that exists but cannot be opened now (a locked key) is not
  // replaced by one merged from the manifest alone.
  auto current = session_store::load_session_meta_for_edit(folder);
  if (!current) {
    TAVIK_LOG_WARN(log_target::RECORDS, "sync: {}/meta.json from {} could not be written: {}", phone_session, device_id,
                   current.error().to_string());
    return false;
  }
  recording::SessionMeta merged = merge_session_meta(*current, phone);
  // Runs on the merged result, so retired tag and contact ids brought in by the phone's copy are
  // rewritten too.
  apply_id_rewrites_to_meta(merged, changes.tags, changes.contacts);
  // An unchanged result counts as merged: the file is not rewritten, but the caller still records
  // the merge and clears the inbox.
  if (merged == *current) return true;
  if (auto written = session_store::write_session_meta(folder, merged); !written) {
    TAVIK_LOG_WARN(log_target::RECORDS, "sync: {}/meta.json from {} could not be written: {}", phone_session, device_id,
                   written.error().to_string());
    return false;
  }
  return true;
}

}  // namespace

void intake_phone_meta(const std::filesystem::path& inbox_root, const std::filesystem::path& sessions_folder,
                       std::string_view device_id, std::int64_t now) {
  const OriginMap origins = origin_session_map(sessions_folder);
  // The profile is the parent of the sessions folder; a path without a parent merges with no id
  // rewrites.
  const ProfileIdChanges changes =
      sessions_folder.has_parent_path() ? load_profile_id_changes(sessions_folder.parent_path()) : ProfileIdChanges{};
  for (const auto& [scope, name] : list_device_records(inbox_root, device_id)) {
    if (name != META_FILE || !is_session_id(scope)) continue;
    const auto bytes = open_inbox_file(inbox_root, device_id, scope, name);
    if (!bytes) continue;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto phone = recording::deserialize_session_meta(text);
    if (!phone) {
      remove_inbox_record(inbox_root, device_id, scope, name);
      continue;
    }
    const auto library = linked_library_session(sessions_folder, origins, device_id, scope);
    if (!library) continue;
    const std::filesystem::path folder = sessions_folder / *library;
    if (!is_folder(folder)) continue;
    // Must come before the merge, or a phone clock far ahead would bring its times into the
    // library.
    clamp_future_times(*phone, now);
    if (!merge_into_library(folder, *phone, changes, scope, device_id)) continue;
    // The digest is of the bytes as they lay in the inbox, not of the clamped or merged meta,
    // because offer_record compares it with the digest the phone reports. The id map is empty
    // since session meta offers carry no ids.
    if (auto recorded = write_merged_index(inbox_root, device_id, scope, name, content_digest(*bytes), {});
        !recorded) {
      TAVIK_LOG_WARN(log_target::RECORDS, "sync: {}/meta.json merge not recorded: {}", scope,
                     inbox_error_name(recorded.error()));
    }
    remove_inbox_record(inbox_root, device_id, scope, name);
  }
}

}  // namespace tavik::sync
