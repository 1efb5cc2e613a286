#pragma once
// The merge procedure the tag, contact and voice kinds share: tombstones
// first, then grouping of the surviving records, one winner per group that
// absorbs the others, a redirect and a tombstone for every folded-away id.
//
// A kind is a struct with:
//   using Record = ...;                        // has `id` and `extra`
//   static constexpr bool TOMBSTONE_INTO;      // loser tombstones name the winner
//   static std::int64_t last_activity(const Record&);
//   static void trim(Record&, std::int64_t tombstone_at);
//   static std::int64_t winner_time(const Record&);
//   static void match_keys(const Record&, std::vector<std::string>& keys);
//   static bool matches(const Record&, const Record&);  // the same rule, pair by pair
//   static void absorb(Record& winner_copy, const std::vector<const Candidate<Kind>*>& members);
//
// Pure; any thread.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "record_grouping.h"
#include "tavik/sync/merge/record_merge.h"

namespace tavik::sync::detail {

template <class Kind>
struct Candidate {
  typename Kind::Record record;
  Side side = Side::Local;
  // Of the record as it entered the grouping (trimmed, not yet folded).
  std::int64_t last_activity = 0;
};

template <class Kind>
using Candidates = std::vector<Candidate<Kind>>;

template <class Kind>
struct GroupedRecords {
  std::vector<typename Kind::Record> live;  // ascending id
  TombstoneMap tombstones;
  RedirectMap redirects;
  std::set<std::string, std::less<>> local_ids;
  std::set<std::string, std::less<>> phone_ids;
};

// The production grouping: by shared match keys, each record's id among
// them, so equal ids always join.
template <class Kind>
Groups group_indexed(const Candidates<Kind>& candidates) {
  std::vector<std::vector<std::string>> keys(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    keys[i].push_back("i" + candidates[i].record.id);
    Kind::match_keys(candidates[i].record, keys[i]);
  }
  return group_by_keys(keys);
}

// Whether member a ranks strictly above member b as a group's winner: the
// later winner time, then the desktop's copy, then the smaller id.
template <class Kind>
bool ranks_above(const Candidate<Kind>& a, const Candidate<Kind>& b) {
  const std::int64_t time_a = Kind::winner_time(a.record);
  const std::int64_t time_b = Kind::winner_time(b.record);
  if (time_a != time_b) return time_a > time_b;
  if (a.side != b.side) return a.side == Side::Local;
  return a.record.id < b.record.id;
}

template <class Kind>
void fold_group(Candidates<Kind>& candidates, const std::vector<std::size_t>& members, GroupedRecords<Kind>& out) {
  // The winner: of members equal in rank, the last in number order.
  std::size_t winner = members.front();
  for (std::size_t m : members) {
    if (!ranks_above<Kind>(candidates[winner], candidates[m])) winner = m;
  }
  const Candidate<Kind>& best = candidates[winner];

  // Member order: the desktop's members first, the winner first among its
  // side, then ascending id; equal members keep their number order.
  std::vector<const Candidate<Kind>*> ordered;
  ordered.reserve(members.size());
  for (std::size_t m : members) ordered.push_back(&candidates[m]);
  std::stable_sort(ordered.begin(), ordered.end(), [&](const Candidate<Kind>* a, const Candidate<Kind>* b) {
    if (a->side != b->side) return a->side == Side::Local;
    const bool a_wins = a == &best;
    const bool b_wins = b == &best;
    if (a_wins != b_wins) return a_wins;
    return a->record.id < b->record.id;
  });

  typename Kind::Record folded = best.record;
  Kind::absorb(folded, ordered);
  json::Object extra;
  for (const Candidate<Kind>* member : ordered) {
    for (const auto& [name, value] : member->record.extra) extra.try_emplace(name, value);
  }
  folded.extra = std::move(extra);

  for (std::size_t m : members) {
    const Candidate<Kind>& member = candidates[m];
    if (member.record.id == best.record.id) continue;
    out.redirects.insert_or_assign(member.record.id, best.record.id);
    vault::Tombstone tombstone;
    tombstone.id = member.record.id;
    tombstone.at = std::max(best.last_activity, member.last_activity);
    if constexpr (Kind::TOMBSTONE_INTO) tombstone.into = best.record.id;
    upsert_tombstone(out.tombstones, tombstone, member.side);
  }
  out.live.push_back(std::move(folded));
}

// Steps shared by every kind, up to the merged live list and tombstones.
// `grouping` turns the candidates into groups (group_indexed<Kind> in
// production; tests pass the pair-by-pair rule to compare).
template <class Kind, class Grouping>
GroupedRecords<Kind> merge_groups(const std::vector<typename Kind::Record>& local_live,
                                  const std::vector<vault::Tombstone>& local_deleted,
                                  const std::vector<typename Kind::Record>& phone_live,
                                  const std::vector<vault::Tombstone>& phone_deleted, Grouping&& grouping) {
  GroupedRecords<Kind> out;
  for (const auto& tombstone : local_deleted) upsert_tombstone(out.tombstones, tombstone, Side::Local);
  for (const auto& tombstone : phone_deleted) upsert_tombstone(out.tombstones, tombstone, Side::Phone);

  Candidates<Kind> candidates;
  candidates.reserve(local_live.size() + phone_live.size());
  const auto admit = [&](const typename Kind::Record& record, Side side) {
    const auto tombstone = out.tombstones.find(record.id);
    if (tombstone != out.tombstones.end()) {
      // Only a change after the deletion brings a record back, and then
      // only with its parts that are newer than the deletion.
      if (Kind::last_activity(record) <= tombstone->second.tombstone.at) return;
      Candidate<Kind> kept{record, side, 0};
      Kind::trim(kept.record, tombstone->second.tombstone.at);
      kept.last_activity = Kind::last_activity(kept.record);
      candidates.push_back(std::move(kept));
    } else {
      candidates.push_back(Candidate<Kind>{record, side, Kind::last_activity(record)});
    }
    (side == Side::Local ? out.local_ids : out.phone_ids).insert(record.id);
  };
  for (const auto& record : local_live) admit(record, Side::Local);
  for (const auto& record : phone_live) admit(record, Side::Phone);

  const Groups groups = grouping(std::as_const(candidates));
  out.live.reserve(groups.size());
  for (const auto& members : groups) fold_group<Kind>(candidates, members, out);
  std::stable_sort(out.live.begin(), out.live.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

template <class Kind, class Set>
void split_redirects(const GroupedRecords<Kind>& grouped, GroupMergeResult<Set>& result) {
  for (const auto& [loser, winner] : grouped.redirects) {
    if (grouped.local_ids.contains(loser)) result.local_redirects.emplace(loser, winner);
    if (grouped.phone_ids.contains(loser)) result.phone_redirects.emplace(loser, winner);
  }
  result.redirects = grouped.redirects;
}

}  // namespace tavik::sync::detail
