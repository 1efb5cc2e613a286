#include "tavik/sync/merge/id_changes.h"

#include <unordered_map>

#include "tavik/commands/contacts_records.h"
#include "tavik/commands/tags_records.h"

namespace tavik::sync {

namespace fs = std::filesystem;

namespace {

// The first tombstone of each id, by id: the one a chain follows.
using FirstTombstones = std::unordered_map<std::string_view, const vault::Tombstone*>;

FirstTombstones first_tombstones(const std::vector<vault::Tombstone>& tombstones) {
  FirstTombstones first;
  first.reserve(tombstones.size());
  for (const vault::Tombstone& tombstone : tombstones) first.try_emplace(tombstone.id, &tombstone);
  return first;
}

// At most one step per tombstone of the list: a chain that has not reached
// a live id by then runs in a circle.
std::optional<std::string> resolve(const std::string& id, const std::set<std::string>& live,
                                   const FirstTombstones& first, std::size_t steps) {
  if (live.contains(id)) return id;
  const std::string* current = &id;
  for (std::size_t step = 0; step < steps; ++step) {
    const auto found = first.find(*current);
    if (found == first.end() || !found->second->into) return std::nullopt;
    current = &*found->second->into;
    if (live.contains(*current)) return *current;
  }
  return std::nullopt;
}

void add_change(IdChanges& changes, const vault::Tombstone& tombstone, const std::set<std::string>& live,
                const FirstTombstones& first, std::size_t steps) {
  if (live.contains(tombstone.id)) return;
  if (auto target = resolve(tombstone.id, live, first, steps)) {
    changes.rewrites.insert_or_assign(tombstone.id, std::move(*target));
  } else {
    changes.removed.insert_or_assign(tombstone.id, tombstone.at);
  }
}

template <class File>
IdChanges changes_of(const File& file, const auto& live_list) {
  std::set<std::string> live;
  for (const auto& record : live_list) live.insert(record.id);
  return id_changes_from_tombstones(file.deleted, live);
}

}  // namespace

std::set<std::string> removed_id_set(const IdChanges& changes) {
  std::set<std::string> ids;
  for (const auto& [id, at] : changes.removed) ids.insert(ids.end(), id);
  return ids;
}

std::optional<std::string> resolve_tombstoned_id(const std::string& id, const std::set<std::string>& live,
                                                 const std::vector<vault::Tombstone>& tombstones) {
  return resolve(id, live, first_tombstones(tombstones), tombstones.size());
}

IdChanges id_changes_from_tombstones(const std::vector<vault::Tombstone>& tombstones,
                                     const std::set<std::string>& live) {
  const FirstTombstones first = first_tombstones(tombstones);
  IdChanges changes;
  for (const vault::Tombstone& tombstone : tombstones) add_change(changes, tombstone, live, first, tombstones.size());
  return changes;
}

IdChanges id_changes_from_selected_tombstones(const std::vector<const vault::Tombstone*>& selected,
                                              const std::set<std::string>& live,
                                              const std::vector<vault::Tombstone>& all) {
  const FirstTombstones first = first_tombstones(all);
  IdChanges changes;
  for (const vault::Tombstone* tombstone : selected) add_change(changes, *tombstone, live, first, all.size());
  return changes;
}

IdChanges load_tag_id_changes(const fs::path& profile) {
  const commands::TagsFile file = commands::load_tags_file(profile / "tags.json").value_or(commands::TagsFile{});
  return changes_of(file, file.tags);
}

ProfileIdChanges load_profile_id_changes(const fs::path& profile) {
  const commands::ContactsFile contacts =
      commands::load_contacts_file(profile / "contacts.json").value_or(commands::ContactsFile{});
  return ProfileIdChanges{load_tag_id_changes(profile), changes_of(contacts, contacts.contacts)};
}

}  // namespace tavik::sync
