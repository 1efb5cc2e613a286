/*
 * Keeps references to ids right after those ids were merged into others or deleted. Tombstones
 * record both cases: one with a successor leads on to another id, one without ends the chain. The
 * chains are resolved against the live ids into an index of merged and gone ids, which is then
 * applied to a session's meta, either to one record in memory or to each session folder on disk
 * under the meta lock.
 */
#include "tavik/library/record_changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "tavik/commands/tags_records.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_folders.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::library {

namespace fs = std::filesystem;

// Leaves one tombstone for the added id when the list held at most one. The later time wins and a
// tie keeps the one already there. Kept at 5 with extra {a:1, c:4} and added at 9 with {a:2} give
// 9 with {a:2, c:4}.
std::vector<vault::Tombstone> merge_tombstone(std::vector<vault::Tombstone> deleted, vault::Tombstone added) {
  const auto same =
      std::find_if(deleted.begin(), deleted.end(), [&](const vault::Tombstone& t) { return t.id == added.id; });
  if (same == deleted.end()) {
    deleted.push_back(std::move(added));
  } else {
    vault::Tombstone& kept = *same;
    json::Object other_extra = added.extra;
    if (added.at > kept.at) {
      // Taken out first, since the next line overwrites the kept tombstone together with its extra
      // members.
      other_extra = std::move(kept.extra);
      kept = std::move(added);
    }
    // The survivor's own members first; the other's fill what it lacks.
    for (auto& [key, value] : other_extra) kept.extra.try_emplace(key, std::move(value));
  }
  // Stable, so tombstones sharing an id keep their order and the first of them, which chains
  // follow, stays first.
  std::stable_sort(deleted.begin(), deleted.end(),
                   [](const vault::Tombstone& a, const vault::Tombstone& b) { return a.id < b.id; });
  return deleted;
}

namespace {

// The first tombstone of each id, by id: the one a chain follows.
using FirstTombstones = std::unordered_map<std::string_view, const vault::Tombstone*>;

// Keys and pointers refer into the given vector, which must outlive the map and stay unchanged
// while it is used.
FirstTombstones first_tombstones(const std::vector<vault::Tombstone>& tombstones) {
  FirstTombstones first;
  first.reserve(tombstones.size());
  for (const vault::Tombstone& tombstone : tombstones) first.try_emplace(tombstone.id, &tombstone);
  return first;
}

// A chain that has not reached a live id after one step per tombstone runs
// in a circle.
std::optional<std::string> resolve(const std::string& id, const std::set<std::string>& live,
                                   const FirstTombstones& first, std::size_t steps) {
  if (live.contains(id)) return id;
  const std::string* current = &id;
  // With a into b, b into c and c live, two tombstones allow the two steps needed; a into b, b
  // into a uses up both and gives none.
  for (std::size_t step = 0; step < steps; ++step) {
    const auto found = first.find(*current);
    if (found == first.end() || !found->second->into) return std::nullopt;
    current = &*found->second->into;
    if (live.contains(*current)) return *current;
  }
  return std::nullopt;
}

}  // namespace

// A live id resolves to itself, even when a tombstone for it exists.
std::optional<std::string> resolve_tombstoned_id(const std::string& id, const std::set<std::string>& live,
                                                 const std::vector<vault::Tombstone>& tombstones) {
  return resolve(id, live, first_tombstones(tombstones), tombstones.size());
}

TagIndex index_tombstones(const std::vector<const vault::Tombstone*>& selected, const std::set<std::string>& live,
                          const std::vector<vault::Tombstone>& all) {
  // Built from all tombstones, not just the selected ones, because a chain may pass through one
  // that was not selected.
  const FirstTombstones first = first_tombstones(all);
  TagIndex index;
  for (const vault::Tombstone* tombstone : selected) {
    if (live.contains(tombstone->id)) continue;
    if (auto target = resolve(tombstone->id, live, first, all.size())) {
      // Holds the live id at the chain's end, not the next id in it, so one lookup is enough.
      index.merged.insert_or_assign(tombstone->id, std::move(*target));
    } else {
      index.gone.insert_or_assign(tombstone->id, tombstone->at);
    }
  }
  return index;
}

TagIndex read_tag_index(const fs::path& profile) {
  const auto file = commands::load_tags_file(profile / "tags.json");
  // A tags file that does not load gives an empty index, which names no id as merged or gone.
  if (!file) return {};
  std::set<std::string> live;
  for (const auto& tag : file->tags) live.insert(tag.id);
  std::vector<const vault::Tombstone*> every;
  every.reserve(file->deleted.size());
  for (const vault::Tombstone& tombstone : file->deleted) every.push_back(&tombstone);
  return index_tombstones(every, live, file->deleted);
}

std::set<std::string> gone_tag_ids(const TagIndex& index) {
  std::set<std::string> ids;
  for (const auto& [id, at] : index.gone) ids.insert(id);
  return ids;
}

void normalize_meta_tag_refs(recording::SessionMeta& meta, const TagIndex& index) {
  session_store::IdRewrite rewrite;
  rewrite.merged = index.merged;
  rewrite.deleted = gone_tag_ids(index);
  session_store::rewrite_meta_tag_ids(meta, rewrite);
}

std::expected<std::size_t, foundation::AppError> follow_retired_ids(const fs::path& profile, RetiredKind kind,
                                                                    const std::map<std::string, std::string>& merged,
                                                                    const std::set<std::string>& removed,
                                                                    const FailedMetaWrite& failed) {
  if (merged.empty() && removed.empty()) return std::size_t{0};
  const session_store::IdRewrite rewrite{merged, removed};
  // A library that cannot be listed has no references to follow.
  const auto folders = list_session_folders(foundation::sessions_path(profile));
  std::size_t written = 0;
  std::optional<std::string> first_failure;
  for (const fs::path& folder : folders.value_or(std::vector<fs::path>{})) {
    std::optional<std::string> failure;
    {
      // Held from load to write, so no other holder of the lock can change the meta in between.
      // The block ends before the failure callback runs, which is therefore called without this
      // lock.
      const session_store::SessionMetaLock lock = session_store::lock_session_meta();
      auto meta = session_store::load_session_meta_for_edit(folder);
      // meta.json that does not open with the keys held is never overwritten
      // by a record derived without it.
      if (!meta) continue;
      const recording::SessionMeta before = *meta;
      if (kind == RetiredKind::Tags) {
        session_store::rewrite_meta_tag_ids(*meta, rewrite);
      } else {
        session_store::rewrite_meta_contact_ids(*meta, rewrite);
      }
      // Folders without a changed reference are neither rewritten nor counted.
      if (*meta == before) continue;
      if (auto done = session_store::write_session_meta(folder, *meta); !done) failure = done.error().to_string();
    }
    if (!failure) {
      ++written;
      continue;
    }
    // Called before the message is moved from below. One failed folder does not stop the others.
    if (failed) failed(folder, *failure);
    if (!first_failure) first_failure = std::move(failure);
  }
  // One notice for the whole run, sent even when some folders failed, because the others did
  // change on disk.
  if (written > 0) notify_library_changed();
  if (first_failure) return std::unexpected(foundation::AppError::io(*first_failure));
  return written;
}

}  // namespace tavik::library
