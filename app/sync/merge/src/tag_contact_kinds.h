#pragma once
// The tag and contact kinds of the shared merge procedure.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "group_merge_engine.h"
#include "tavik/sync/merge/tag_contact_merge.h"

namespace tavik::sync::detail {

// The later of two optional times; an absent one ranks below any present.
inline std::optional<std::int64_t> later_of(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// A normalised name or address, or "" for one that must match nothing.
std::string match_text(std::string_view text);

struct TagKind {
  using Record = commands::Tag;
  static constexpr bool TOMBSTONE_INTO = true;
  static std::int64_t last_activity(const Record& tag) {
    return tag.updated_at_unix_seconds.value_or(tag.created_at_unix_seconds);
  }
  static void trim(Record&, std::int64_t) {}
  static std::int64_t winner_time(const Record& tag) { return tag.updated_at_unix_seconds.value_or(0); }
  static void match_keys(const Record& tag, std::vector<std::string>& keys);
  static bool matches(const Record& a, const Record& b) { return tags_match(a, b); }
  static void absorb(Record& copy, const std::vector<const Candidate<TagKind>*>& members);
};

struct ContactKind {
  using Record = commands::Contact;
  static constexpr bool TOMBSTONE_INTO = true;
  static std::int64_t last_activity(const Record& contact) {
    return contact.updated_at_unix_seconds.value_or(contact.created_at_unix_seconds);
  }
  static void trim(Record&, std::int64_t) {}
  static std::int64_t winner_time(const Record& contact) { return contact.updated_at_unix_seconds.value_or(0); }
  static void match_keys(const Record& contact, std::vector<std::string>& keys);
  static bool matches(const Record& a, const Record& b) { return contacts_match(a, b); }
  static void absorb(Record& copy, const std::vector<const Candidate<ContactKind>*>& members);
};

// The whole tag or contact merge with a given grouping (tests compare the
// pair-by-pair rule with the indexed one through this).
template <class Grouping>
GroupMergeResult<commands::TagsFile> merge_tags_with(const commands::TagsFile& local, const commands::TagsFile& phone,
                                                     Grouping&& grouping) {
  auto grouped = merge_groups<TagKind>(local.tags, local.deleted, phone.tags, phone.deleted, grouping);
  GroupMergeResult<commands::TagsFile> result;
  result.merged.schema_version = merged_schema_version(local.schema_version, phone.schema_version);
  result.merged.tags = std::move(grouped.live);
  result.merged.deleted = tombstone_list(grouped.tombstones);
  result.merged.extra = union_extra_fields(local.extra, phone.extra);
  split_redirects(grouped, result);
  return result;
}

template <class Grouping>
GroupMergeResult<commands::ContactsFile> merge_contacts_with(const commands::ContactsFile& local,
                                                             const commands::ContactsFile& phone, Grouping&& grouping) {
  auto grouped = merge_groups<ContactKind>(local.contacts, local.deleted, phone.contacts, phone.deleted, grouping);
  GroupMergeResult<commands::ContactsFile> result;
  result.merged.schema_version = merged_schema_version(local.schema_version, phone.schema_version);
  result.merged.contacts = std::move(grouped.live);
  result.merged.deleted = tombstone_list(grouped.tombstones);
  result.merged.extra = union_extra_fields(local.extra, phone.extra);
  split_redirects(grouped, result);
  return result;
}

}  // namespace tavik::sync::detail
