#include "tavik/sync/merge/phone_records.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "log_targets.h"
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

constexpr std::string_view PROFILE_SCOPE = "profile";

// What a merge leaves for the library to follow once its file is written:
// the retired ids of its kind and, for contacts, every contact that no
// longer exists (whose voiceprints go).
struct FollowUp {
  RecordKind kind = RecordKind::Tags;
  IdChanges changes;
  RemovedIds gone;
};

// The stored form of a follow-up still owed: the kind as its wire byte.
struct StoredFollowUp {
  std::uint8_t kind = 0;
  std::map<std::string, std::string> rewrites;
  std::map<std::string, std::int64_t> removed;
  std::map<std::string, std::int64_t> gone;
};

const json::Record<StoredFollowUp>& json_record(json::Tag<StoredFollowUp>) {
  static const json::Record<StoredFollowUp> record("StoredFollowUp",
                                                   {
                                                       json::field<&StoredFollowUp::kind>("kind"),
                                                       json::field<&StoredFollowUp::rewrites>("rewrites"),
                                                       json::field<&StoredFollowUp::removed>("removed"),
                                                       json::field<&StoredFollowUp::gone>("gone"),
                                                   });
  return record;
}

template <class Value>
using Merged = std::expected<std::pair<Value, FollowUp>, AppError>;

std::expected<void, AppError> follow(const fs::path& profile, vault::VaultState& vault, const FollowUp& follow_up) {
  if (follow_up.kind == RecordKind::Contacts) TRY(drop_voiceprints_of_removed_contacts(profile, vault, follow_up.gone));
  vault::VaultState* with_vault = follow_up.kind == RecordKind::Tags ? nullptr : &vault;
  return propagate_retired_ids(profile, with_vault, follow_up.kind, follow_up.changes);
}

FollowUp from_stored(const StoredFollowUp& stored) {
  return FollowUp{static_cast<RecordKind>(stored.kind), {stored.rewrites, stored.removed}, stored.gone};
}

StoredFollowUp to_stored(const FollowUp& follow_up) {
  return StoredFollowUp{static_cast<std::uint8_t>(follow_up.kind), follow_up.changes.rewrites,
                        follow_up.changes.removed, follow_up.gone};
}

// The follow-ups a record's merges still owe, oldest first: a list, or one
// object as earlier versions kept it. None when there is no file; an
// unreadable file gives none too, and is logged.
std::vector<FollowUp> read_owed(const fs::path& inbox_root, std::string_view device_id, std::string_view name) {
  const auto text = read_record_follow_up(inbox_root, device_id, PROFILE_SCOPE, name);
  if (!text) return {};
  std::vector<StoredFollowUp> stored;
  if (auto list = json::read<std::vector<StoredFollowUp>>(*text)) {
    stored = std::move(*list);
  } else if (auto one = json::read<StoredFollowUp>(*text)) {
    stored.push_back(std::move(*one));
  } else {
    TAVIK_LOG_WARN(log_target::RECORDS, "sync: profile {} had an unreadable follow-up; it is dropped", name);
  }
  std::vector<FollowUp> owed;
  for (const StoredFollowUp& entry : stored) {
    if (entry.kind <= 2) owed.push_back(from_stored(entry));
  }
  return owed;
}

bool write_owed(const fs::path& inbox_root, std::string_view device_id, std::string_view name,
                const std::vector<FollowUp>& owed) {
  if (owed.empty()) return remove_record_follow_up(inbox_root, device_id, PROFILE_SCOPE, name).has_value();
  std::vector<StoredFollowUp> stored;
  for (const FollowUp& follow_up : owed) stored.push_back(to_stored(follow_up));
  const auto text = json::write(stored);
  return text && write_record_follow_up(inbox_root, device_id, PROFILE_SCOPE, name, *text).has_value();
}

// The follow-ups earlier passes could not finish, in the order their
// merges came: the merges will not find those tombstones fresh again. The
// first that fails stops the rest, which stay owed with it. True when one
// was done.
std::expected<bool, AppError> finish_owed_follow_ups(const fs::path& profile, vault::VaultState& vault,
                                                     const fs::path& inbox_root, std::string_view device_id,
                                                     std::string_view name) {
  std::vector<FollowUp> owed = read_owed(inbox_root, device_id, name);
  std::size_t done = 0;
  std::expected<void, AppError> followed;
  while (done < owed.size() && (followed = follow(profile, vault, owed[done]))) ++done;
  if (done > 0 || owed.empty()) {
    owed.erase(owed.begin(), owed.begin() + static_cast<std::ptrdiff_t>(done));
    (void)write_owed(inbox_root, device_id, name, owed);
  }
  if (!followed) return std::unexpected(std::move(followed.error()));
  return done > 0;
}

// Keeps the follow-up behind those already owed.
bool owe_follow_up(const fs::path& inbox_root, std::string_view device_id, std::string_view name,
                   const FollowUp& follow_up) {
  std::vector<FollowUp> owed = read_owed(inbox_root, device_id, name);
  owed.push_back(follow_up);
  return write_owed(inbox_root, device_id, name, owed);
}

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
  if (!file)
    return std::unexpected(AppError::config(fmt::format("parse the phone's {}: {}", name, file.error().to_string())));
  return std::move(*file);
}

Merged<RedirectMap> merge_tags_file(const fs::path& profile, const commands::TagsFile& phone) {
  std::optional<GroupMergeResult<commands::TagsFile>> result;
  FollowUp follow_up{RecordKind::Tags, {}, {}};
  TRY(library::update_tags(profile, [&](commands::TagsFile& file) {
    result = merge_record_groups(file, phone);
    follow_up.changes = fresh_changes(file, result->merged, result->merged.tags);
    file = result->merged;
    return true;
  }));
  return std::pair{std::move(result->phone_redirects), std::move(follow_up)};
}

Merged<RedirectMap> merge_contacts_file(const fs::path& profile, const commands::ContactsFile& phone) {
  std::optional<GroupMergeResult<commands::ContactsFile>> result;
  FollowUp follow_up{RecordKind::Contacts, {}, {}};
  TRY(library::update_contacts(profile, [&](commands::ContactsFile& file) {
    result = merge_record_groups(file, phone);
    follow_up.changes = fresh_changes(file, result->merged, result->merged.contacts);
    std::set<std::string> live;
    for (const auto& contact : result->merged.contacts) live.insert(contact.id);
    // Every contact that no longer exists takes its voiceprints, also one
    // deleted before this merge whose voiceprint came back meanwhile.
    follow_up.gone = id_changes_from_tombstones(result->merged.deleted, live).removed;
    file = result->merged;
    return true;
  }));
  return std::pair{std::move(result->phone_redirects), std::move(follow_up)};
}

Merged<RedirectMap> merge_voices_into_vault(const fs::path& profile, vault::VaultState& vault,
                                            const VoicesFile& phone) {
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
  return std::pair{std::move(result.phone_redirects), FollowUp{RecordKind::Voices, {result.local_redirects, {}}, {}}};
}

Merged<RedirectMap> merge_record(std::string_view name, const fs::path& profile, vault::VaultState& vault,
                                 std::string_view text, std::int64_t now) {
  if (name == "tags.json") {
    commands::TagsFile phone = TRY(parse_phone_copy<commands::TagsFile>(name, text, &commands::parse_tags_file));
    clamp_future_times(phone, now);
    return merge_tags_file(profile, phone);
  }
  if (name == "contacts.json") {
    commands::ContactsFile phone =
        TRY(parse_phone_copy<commands::ContactsFile>(name, text, &commands::parse_contacts_file));
    clamp_future_times(phone, now);
    return merge_contacts_file(profile, phone);
  }
  VoicesFile phone = TRY(parse_phone_copy<VoicesFile>(name, text, &parse_voices_file));
  clamp_future_times(phone, now);
  return merge_voices_into_vault(profile, vault, phone);
}

PhoneMergeResult merged_and_followed(const fs::path& profile, vault::VaultState& vault, Merged<RedirectMap> merged) {
  if (!merged) return std::unexpected(std::move(merged.error()));
  TRY(follow(profile, vault, merged->second));
  return std::move(merged->first);
}

// One record of the inbox: true when it merged or an owed follow-up was
// done. The record is tried once and leaves the inbox, merged or not. The
// ids a merge retired that could not be followed now (or that wait behind
// an earlier follow-up, so that chains are followed in order) are owed
// beside the record's name and followed by a later pass; the phone is told
// of the merge only when nothing was left owed.
bool apply_record(const fs::path& profile, vault::VaultState& vault, const fs::path& inbox_root,
                  std::string_view device_id, const IdentityX25519Secret& opening, std::int64_t now,
                  std::string_view name) {
  const auto owed = finish_owed_follow_ups(profile, vault, inbox_root, device_id, name);
  if (!owed) {
    TAVIK_LOG_WARN(log_target::RECORDS, "sync: profile {}: retired ids still to follow: {}", name,
                   foundation::display_app_error(owed.error()));
  }
  bool changed = owed.value_or(false);
  const std::optional<crypto::SecretBytes> stored = open_inbox_file(inbox_root, device_id, PROFILE_SCOPE, name);
  if (!stored) return changed;
  if (const auto opened = open_phone_sealed_file(*stored, opening); !opened) {
    TAVIK_LOG_WARN(log_target::RECORDS, "sync: profile {} from the phone does not open here: {}", name,
                   import_error_name(opened.error()));
  } else {
    const std::string_view text(reinterpret_cast<const char*>(opened->data()), opened->size());
    auto merged = merge_record(name, profile, vault, text, now);
    std::expected<void, AppError> followed;
    if (merged) {
      followed = owed ? follow(profile, vault, merged->second) : std::unexpected(owed.error());
      if (!followed && !owe_follow_up(inbox_root, device_id, name, merged->second)) {
        TAVIK_LOG_WARN(log_target::RECORDS, "sync: profile {}: the retired ids to follow could not be kept", name);
      }
    }
    if (!merged || !followed) {
      const AppError& error = merged ? followed.error() : merged.error();
      TAVIK_LOG_WARN(log_target::RECORDS, "sync: profile {} not merged: {}", name,
                     foundation::display_app_error(error));
    } else {
      const std::string digest = content_digest(*stored);
      if (auto recorded = write_merged_index(inbox_root, device_id, PROFILE_SCOPE, name, digest, merged->first);
          !recorded) {
        TAVIK_LOG_WARN(log_target::RECORDS, "sync: profile {} merge not recorded: {}", name,
                       inbox_error_name(recorded.error()));
      }
      TAVIK_LOG_INFO(log_target::RECORDS, "sync: merged the phone's {} ({} id(s) for the phone to rewrite)", name,
                     merged->first.size());
      changed = true;
    }
  }
  remove_inbox_record(inbox_root, device_id, PROFILE_SCOPE, name);
  return changed;
}
}  // namespace

PhoneMergeResult merge_phone_tags(const fs::path& profile, vault::VaultState& vault, const commands::TagsFile& phone) {
  return merged_and_followed(profile, vault, merge_tags_file(profile, phone));
}

PhoneMergeResult merge_phone_contacts(const fs::path& profile, vault::VaultState& vault,
                                      const commands::ContactsFile& phone) {
  return merged_and_followed(profile, vault, merge_contacts_file(profile, phone));
}

PhoneMergeResult merge_phone_voices(const fs::path& profile, vault::VaultState& vault, const VoicesFile& phone) {
  return merged_and_followed(profile, vault, merge_voices_into_vault(profile, vault, phone));
}

bool apply_phone_records(const fs::path& profile, vault::VaultState& vault, const fs::path& inbox_root,
                         std::string_view device_id, const IdentityX25519Secret& opening, std::int64_t now) {
  bool changed = false;
  for (const std::string_view name : {"tags.json", "contacts.json", "voices.json"}) {
    changed = apply_record(profile, vault, inbox_root, device_id, opening, now, name) || changed;
  }
  return changed;
}

}  // namespace tavik::sync
