#pragma once
// How the ids of one shared record kind (tags, or contacts) changed after
// merges and deletions: retired ids that now stand for a live record, and
// retired ids that lead to none. Sessions, workflows and voiceprints that
// hold such ids follow them.
//
// Derived from a record file's tombstones (`deleted`) and its live ids: a
// tombstone's chain of `into` links either reaches a live record (a
// rewrite) or does not (a removal at the tombstone's time). A record that
// is live again is not retired, whatever tombstones remain for its id.
//
// Plain values and pure derivations; the profile loaders read tags.json and
// contacts.json and never fail. Any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavik/vault/tombstone.h"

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

// The live id `id` stands for: itself when live, else the end of its chain
// of tombstones (the first tombstone of an id is the one followed). None
// when the chain ends at an id that is neither live nor tombstoned, at a
// tombstone without `into`, or runs in a circle.
std::optional<std::string> resolve_tombstoned_id(const std::string& id, const std::set<std::string>& live,
                                                 const std::vector<vault::Tombstone>& tombstones);

// The changes of every tombstone of the list, in list order: an id with
// several tombstones follows the first one's chain, and a removal takes the
// last one's time.
IdChanges id_changes_from_tombstones(const std::vector<vault::Tombstone>& tombstones,
                                     const std::set<std::string>& live);

// The same for some tombstones of `all` (a merge's fresh ones), their
// chains followed through the whole list.
IdChanges id_changes_from_selected_tombstones(const std::vector<const vault::Tombstone*>& selected,
                                              const std::set<std::string>& live,
                                              const std::vector<vault::Tombstone>& all);

// The changes of <profile>/tags.json; a missing, unreadable or malformed
// file reads as one without tombstones.
IdChanges load_tag_id_changes(const std::filesystem::path& profile);

// Those of tags.json and contacts.json, read the same way.
ProfileIdChanges load_profile_id_changes(const std::filesystem::path& profile);

}  // namespace tavik::sync
