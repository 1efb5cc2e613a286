#include "tavik/sync/merge/phone_records.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/tag_store.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/import/phone_sealed_files.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/merge/id_changes.h"
#include "tavik/sync/merge/merged_voices_into_vault.h"
#include "tavik/sync/merge/phone_record_times.h"
#include "tavik/sync/merge/retired_ids.h"
#include "tavik/sync/merge/tag_contact_merge.h"
#include "tavik/sync/merge/voices_merge.h"
#include "tavik/sync/merge/voices_record.h"
#include "tavik/vault/vault_files.h"

namespace tavik::sync {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

constexpr std::string_view TARGET = "sync::records";
constexpr std::string_view PROFILE_SCOPE = "profile";

// The ids retired by the merge's fresh tombstones (those the desktop did
// not hold as they are): ids already followed are not walked again.
template <class File>
IdChanges fresh_changes(const File& desktop, const File& merged, const auto& live_list) {
  std::set<std::string> live;
  for (const auto& record : live_list) live.insert(record.id);
  return id_changes_from_selected_tombstones(unmatched_tombstones(merged.deleted, desktop.deleted), live,
                                             merged.deleted);
}

template <class File>
std::expected<File, AppError> parse_phone_copy(std::string_view name, std::string_view text,
                                               json::Result<File> (*parse)(std::string_view)) {
  auto file = parse(text);
  if (!file) return std::unexpected(AppError::config(fmt::format("parse the phone's {}: {}", name, file.error().to_string())));
  return std::move(*file);
}

PhoneMergeResult merge_record(std::string_view name, const fs::path& profile, vault::VaultState& vault,
                              std::string_view text, std::int64_t now) {
  if (name == "tags.json") {
    commands::TagsFile phone = TRY(parse_phone_copy<commands::TagsFile>(name, text, &commands::parse_tags_file));
    clamp_future_times(phone, now);
    return merge_phone_tags(profile, phone);
  }
  if (name == "contacts.json") {
    commands::ContactsFile phone =
        TRY(parse_phone_copy<commands::ContactsFile>(name, text, &commands::parse_contacts_file));
    clamp_future_times(phone, now);
    return merge_phone_contacts(profile, vault, phone);
  }
  VoicesFile phone = TRY(parse_phone_copy<VoicesFile>(name, text, &parse_voices_file));
  clamp_future_times(phone, now);
  return merge_phone_voices(profile, vault, phone);
}

}  // namespace

PhoneMergeResult merge_phone_tags(const fs::path& profile, const commands::TagsFile& phone) {
  std::optional<GroupMergeResult<commands::TagsFile>> result;
  IdChanges changes;
  TRY(library::update_tags(profile, [&](commands::TagsFile& file) {
    result = merge_record_groups(file, phone);
    changes = fresh_changes(file, result->merged, result->merged.tags);
    file = result->merged;
    return true;
  }));
  TRY(propagate_retired_ids(profile, nullptr, RecordKind::Tags, changes));
  return std::move(result->phone_redirects);
}

PhoneMergeResult merge_phone_contacts(const fs::path& profile, vault::VaultState& vault,
                                      const commands::ContactsFile& phone) {
  std::optional<GroupMergeResult<commands::ContactsFile>> result;
  IdChanges changes;
  RemovedIds gone;
  TRY(library::update_contacts(profile, [&](commands::ContactsFile& file) {
    result = merge_record_groups(file, phone);
    changes = fresh_changes(file, result->merged, result->merged.contacts);
    std::set<std::string> live;
    for (const auto& contact : result->merged.contacts) live.insert(contact.id);
    // Every contact that no longer exists takes its voiceprints, also one
    // deleted before this merge whose voiceprint came back meanwhile.
    gone = id_changes_from_tombstones(result->merged.deleted, live).removed;
    file = result->merged;
    return true;
  }));
  TRY(drop_voiceprints_of_removed_contacts(profile, vault, gone));
  TRY(propagate_retired_ids(profile, &vault, RecordKind::Contacts, changes));
  return std::move(result->phone_redirects);
}

PhoneMergeResult merge_phone_voices(const fs::path& profile, vault::VaultState& vault, const VoicesFile& phone) {
  GroupMergeResult<VoicesFile> result;
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    result = merge_voices(voices_file_from_vault(*keys.slot), phone);
    apply_merged_voices(*keys.slot, result.merged, result.redirects);
  }
  // The save seals the content held at save time, so a change made
  // meanwhile by another holder of the keys is saved with it.
  TRY(vault::save_vault_keys(profile, vault));
  TRY(propagate_retired_ids(profile, &vault, RecordKind::Voices, IdChanges{result.local_redirects, {}}));
  return std::move(result.phone_redirects);
}

bool apply_phone_records(const fs::path& profile, vault::VaultState& vault, const fs::path& inbox_root,
                         std::string_view device_id, const IdentityX25519Secret& opening, std::int64_t now) {
  bool changed = false;
  for (const std::string_view name : {"tags.json", "contacts.json", "voices.json"}) {
    const std::optional<crypto::SecretBytes> stored = open_inbox_file(inbox_root, device_id, PROFILE_SCOPE, name);
    if (!stored) continue;
    const auto opened = open_phone_sealed_file(*stored, opening);
    if (!opened) {
      TAVIK_LOG_WARN(TARGET, "sync: profile {} from the phone does not open here: {}", name,
                     import_error_name(opened.error()));
    } else {
      const std::string_view text(reinterpret_cast<const char*>(opened->data()), opened->size());
      if (auto merged = merge_record(name, profile, vault, text, now); !merged) {
        TAVIK_LOG_WARN(TARGET, "sync: profile {} not merged: {}", name, foundation::display_app_error(merged.error()));
      } else {
        const std::string digest = content_digest(*stored);
        if (auto recorded = write_merged_index(inbox_root, device_id, PROFILE_SCOPE, name, digest, *merged);
            !recorded) {
          TAVIK_LOG_WARN(TARGET, "sync: profile {} merge not recorded: {}", name, inbox_error_name(recorded.error()));
        }
        TAVIK_LOG_INFO(TARGET, "sync: merged the phone's {} ({} id(s) for the phone to rewrite)", name,
                       merged->size());
        changed = true;
      }
    }
    remove_inbox_record(inbox_root, device_id, PROFILE_SCOPE, name);
  }
  return changed;
}

}  // namespace tavik::sync
