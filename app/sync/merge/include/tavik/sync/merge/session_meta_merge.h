#pragma once
// The merge of a session's meta (title, tag memberships, dismissed tag
// suggestions, speaker names) with a phone's copy. Every value carries the
// time of its own last change, so the merge is last-writer-wins per value:
// a value only one side has is always kept, a taken-back membership is a
// value like any other, and on equal times the desktop's value stays. Where
// both sides hold a value, its unknown members are united, the desktop's
// winning on a shared name even when the phone's value wins.
//
// Pure functions; any thread. The caller holds the session's meta lock.

#include <cstdint>
#include <map>
#include <string>

#include "tavik/recording/session_meta.h"
#include "tavik/sync/merge/record_merge.h"

namespace tavik::sync {

// The desktop's meta first. Neither argument is changed.
recording::SessionMeta merge_session_meta(const recording::SessionMeta& local, const recording::SessionMeta& phone);

// One key present on both sides: the second value wins only when its time
// is strictly later; the winner's unknown members become the union of both,
// the first side's first.
template <class Value>
Value merged_stamped_value(const Value& first, const Value& second) {
  Value winner = second.updated_at_unix_seconds > first.updated_at_unix_seconds ? second : first;
  winner.extra = union_extra_fields(first.extra, second.extra);
  return winner;
}

// Every key of either map once, in key order, each with its merged value.
template <class Value>
std::map<std::string, Value> merge_stamped_map(const std::map<std::string, Value>& first,
                                               const std::map<std::string, Value>& second) {
  std::map<std::string, Value> merged = first;
  for (const auto& [key, value] : second) {
    const auto [held, inserted] = merged.try_emplace(key, value);
    if (!inserted) held->second = merged_stamped_value(held->second, value);
  }
  return merged;
}

}  // namespace tavik::sync
