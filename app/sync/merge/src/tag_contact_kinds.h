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

// Tags and contacts: last activity is the update time, else the creation
// time; the winner is the latest update (none counts as 0); a record that
// outlives a deletion comes back whole; a folded record's tombstone names
// its survivor.
template <class R>
struct StampedKind {
  using Record = R;
  static constexpr bool TOMBSTONE_INTO = true;
  static std::int64_t last_activity(const R& record) {
    return record.updated_at_unix_seconds.value_or(record.created_at_unix_seconds);
  }
  static void trim(R&, std::int64_t) {}
  static std::int64_t winner_time(const R& record) { return record.updated_at_unix_seconds.value_or(0); }
};

struct TagKind : StampedKind<commands::Tag> {
  static void match_keys(const Record& tag, std::vector<std::string>& keys);
  static bool matches(const Record& a, const Record& b) { return tags_match(a, b); }
  static void absorb(Record& copy, const std::vector<const Candidate<TagKind>*>& members);
};

struct ContactKind : StampedKind<commands::Contact> {
  static void match_keys(const Record& contact, std::vector<std::string>& keys);
  static bool matches(const Record& a, const Record& b) { return contacts_match(a, b); }
  static void absorb(Record& copy, const std::vector<const Candidate<ContactKind>*>& members);
};

// The whole tag or contact merge of two files whose live list is the member
// `live`, with a given grouping (tests compare the pair-by-pair rule with
// the indexed one through this).
template <class Kind, class File, auto live, class Grouping>
GroupMergeResult<File> merge_file_with(const File& local, const File& phone, Grouping&& grouping) {
  auto grouped = merge_groups<Kind>(local.*live, local.deleted, phone.*live, phone.deleted, grouping);
  GroupMergeResult<File> result;
  result.merged.schema_version = merged_schema_version(local.schema_version, phone.schema_version);
  result.merged.*live = std::move(grouped.live);
  result.merged.deleted = tombstone_list(grouped.tombstones);
  result.merged.extra = union_extra_fields(local.extra, phone.extra);
  split_redirects(grouped, result);
  return result;
}

template <class Grouping>
GroupMergeResult<commands::TagsFile> merge_tags_with(const commands::TagsFile& local, const commands::TagsFile& phone,
                                                     Grouping&& grouping) {
  return merge_file_with<TagKind, commands::TagsFile, &commands::TagsFile::tags>(local, phone, grouping);
}

template <class Grouping>
GroupMergeResult<commands::ContactsFile> merge_contacts_with(const commands::ContactsFile& local,
                                                             const commands::ContactsFile& phone, Grouping&& grouping) {
  return merge_file_with<ContactKind, commands::ContactsFile, &commands::ContactsFile::contacts>(local, phone,
                                                                                                 grouping);
}

}  // namespace tavik::sync::detail
