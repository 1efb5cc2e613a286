#pragma once
// What the tag and contact stores need of the shared-record rules: the
// tombstone merge that keeps one tombstone per id, the tag index (which
// deleted tags live on in another tag and which are gone), and the pass
// that makes every session's meta.json follow retired ids.
//
// Thread contract: the index and the merge are pure. follow_retired_ids
// takes the session meta lock one session at a time (the caller must not
// hold it) and blocks on file work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/recording/session_meta.h"
#include "tavik/vault/tombstone.h"

namespace tavik::library {

// Merges one tombstone into a list (one tombstone per id): of two for one
// id the later `at` stays, on equal times the one already there; the
// survivor gains the other's unknown members it lacks. The list comes back
// in ascending id order.
std::vector<vault::Tombstone> merge_tombstone(std::vector<vault::Tombstone> deleted, vault::Tombstone added);

// For every tombstone whose id is no live tag: the live tag its chain of
// `into` links ends at (merged), or the tombstone's time (gone).
struct TagIndex {
  std::map<std::string, std::string> merged;  // retired id -> surviving id
  std::map<std::string, std::int64_t> gone;   // deleted id -> deletion time
};

// The live id `id` stands for: itself when live, else the end of its chain
// of `into` links (the first tombstone of an id is the one followed), at
// most one step per tombstone. None when the chain ends at an id neither
// live nor tombstoned, at a tombstone without `into`, or runs in a circle.
std::optional<std::string> resolve_tombstoned_id(const std::string& id, const std::set<std::string>& live,
                                                 const std::vector<vault::Tombstone>& tombstones);

// The index of the selected tombstones of `all` (their chains followed
// through the whole list), in the order given: an id that is live again is
// skipped; an id with several tombstones is gone at the last one's time.
TagIndex index_tombstones(const std::vector<const vault::Tombstone*>& selected, const std::set<std::string>& live,
                          const std::vector<vault::Tombstone>& all);

// The index of <profile>/tags.json, read directly; a missing or unreadable
// file is a store without tags or tombstones. Never fails.
TagIndex read_tag_index(const std::filesystem::path& profile);

// The ids of the gone tags.
std::set<std::string> gone_tag_ids(const TagIndex& index);

// Normalises the meta's tag references in tag_ids and
// dismissed_suggested_tag_ids: gone ids go, merged ids move under the
// surviving id (the store's rule when both exist).
void normalize_meta_tag_refs(recording::SessionMeta& meta, const TagIndex& index);

// The kind of record whose ids retired.
enum class RetiredKind : std::uint8_t { Tags, Contacts };

// Brings every session's meta.json in line with ids that retired: tag
// memberships of removed tags end (merged ones move), speaker links to
// removed contacts are cleared (merged ones follow). Each session is read
// and written under the session meta lock; a session whose meta.json
// cannot be opened with the keys held is left for later (its references
// are normalised at its next edit). The listing cache is emptied when a
// session changed. Returns the number of sessions written, or Io naming the
// first session whose meta.json could not be written (the others are still
// done). `failed`, when given, is told of every session whose meta.json
// could not be written, with the folder and the store's error text, as it
// happens (outside the session meta lock).
using FailedMetaWrite = std::function<void(const std::filesystem::path& folder, const std::string& error)>;
std::expected<std::size_t, foundation::AppError> follow_retired_ids(const std::filesystem::path& profile,
                                                                    RetiredKind kind,
                                                                    const std::map<std::string, std::string>& merged,
                                                                    const std::set<std::string>& removed,
                                                                    const FailedMetaWrite& failed = {});

}  // namespace tavik::library
