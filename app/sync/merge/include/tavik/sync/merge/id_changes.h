#pragma once
// How the ids of one shared record kind (tags, or contacts) changed after
// merges and deletions: retired ids that now stand for a live record, and
// retired ids that lead to none. Sessions, workflows and voiceprints that
// hold such ids follow them.
//
// Plain values; any thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tavik::sync {

struct IdChanges {
  std::map<std::string, std::string> rewrites;  // retired id -> the live id it stands for
  std::map<std::string, std::int64_t> removed;  // retired id with no live record -> its tombstone's time
  bool operator==(const IdChanges&) const = default;
};

struct ProfileIdChanges {
  IdChanges tags;
  IdChanges contacts;
  bool operator==(const ProfileIdChanges&) const = default;
};

// The ids of `removed`.
std::set<std::string> removed_id_set(const IdChanges& changes);

}  // namespace tavik::sync
