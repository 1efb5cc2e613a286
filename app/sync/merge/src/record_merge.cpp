/*
 * Holds the rules shared by the record merges: uniting unknown fields, keeping one tombstone per
 * id, picking out tombstones not yet known, and choosing the schema version.
 */
#include "tavik/sync/merge/record_merge.h"

#include <algorithm>
#include <string_view>

namespace tavik::sync {

// On a shared name the value of first stays: {x: 1} with {x: 2, y: 3} gives {x: 1, y: 3}.
json::Object union_extra_fields(const json::Object& first, const json::Object& second) {
  json::Object united = first;
  for (const auto& [name, value] : second) united.try_emplace(name, value);
  return united;
}

void upsert_tombstone(TombstoneMap& map, const vault::Tombstone& tombstone, Side side) {
  const auto [held, inserted] = map.try_emplace(tombstone.id, SidedTombstone{tombstone, side});
  if (inserted) return;
  SidedTombstone& old = held->second;
  // The later deletion wins, and on equal times the desktop's replaces the phone's. Otherwise the
  // held one stays.
  const bool replace = tombstone.at > old.tombstone.at ||
                       (tombstone.at == old.tombstone.at && old.side == Side::Phone && side == Side::Local);
  // Whose unknown members win on a shared name: the desktop's when the
  // sides differ, else the survivor's.
  bool new_fields_first = replace;
  // The fields can come from the side that lost on time: a phone tombstone at 20 replaces a local
  // one at 10, yet the local value wins for a shared extra name.
  if (old.side != side) new_fields_first = side == Side::Local;
  // Must be built before the replacement below, which overwrites the old extra fields.
  json::Object extra = new_fields_first ? union_extra_fields(tombstone.extra, old.tombstone.extra)
                                        : union_extra_fields(old.tombstone.extra, tombstone.extra);
  if (replace) old = SidedTombstone{tombstone, side};
  old.tombstone.extra = std::move(extra);
}

std::vector<vault::Tombstone> tombstone_list(const TombstoneMap& map) {
  std::vector<vault::Tombstone> list;
  list.reserve(map.size());
  for (const auto& [id, sided] : map) list.push_back(sided.tombstone);
  return list;
}

// The result points into candidates, which must outlive it. Tombstones are compared whole, so one
// with a known id but another time counts as unmatched.
std::vector<const vault::Tombstone*> unmatched_tombstones(const std::vector<vault::Tombstone>& candidates,
                                                          const std::vector<vault::Tombstone>& known) {
  // Known tombstones by id, so each candidate meets only those of its id.
  std::multimap<std::string_view, const vault::Tombstone*> by_id;
  for (const vault::Tombstone& tombstone : known) by_id.emplace(tombstone.id, &tombstone);
  std::vector<const vault::Tombstone*> fresh;
  for (const vault::Tombstone& candidate : candidates) {
    const auto [first, last] = by_id.equal_range(candidate.id);
    const bool seen = std::any_of(first, last, [&](const auto& entry) { return *entry.second == candidate; });
    if (!seen) fresh.push_back(&candidate);
  }
  return fresh;
}

std::uint32_t merged_schema_version(std::uint32_t local, std::uint32_t phone) {
  // The result is at least 1, even when both sides carry 0.
  return std::max<std::uint32_t>({local, phone, 1});
}

}  // namespace tavik::sync
