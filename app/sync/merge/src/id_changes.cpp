#include "tavik/sync/merge/id_changes.h"

#include "tavik/commands/contacts_records.h"
#include "tavik/commands/tags_records.h"
#include "tavik/library/record_changes.h"

namespace tavik::sync {

namespace fs = std::filesystem;

namespace {

// The library's tombstone index is the one derivation of retired ids; the
// sync side names its halves as rewrites and removals.
IdChanges from_index(library::TagIndex index) { return IdChanges{std::move(index.merged), std::move(index.gone)}; }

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
  return library::resolve_tombstoned_id(id, live, tombstones);
}

IdChanges id_changes_from_tombstones(const std::vector<vault::Tombstone>& tombstones,
                                     const std::set<std::string>& live) {
  std::vector<const vault::Tombstone*> every;
  every.reserve(tombstones.size());
  for (const vault::Tombstone& tombstone : tombstones) every.push_back(&tombstone);
  return from_index(library::index_tombstones(every, live, tombstones));
}

IdChanges id_changes_from_selected_tombstones(const std::vector<const vault::Tombstone*>& selected,
                                              const std::set<std::string>& live,
                                              const std::vector<vault::Tombstone>& all) {
  return from_index(library::index_tombstones(selected, live, all));
}

IdChanges load_tag_id_changes(const fs::path& profile) { return from_index(library::read_tag_index(profile)); }

ProfileIdChanges load_profile_id_changes(const fs::path& profile) {
  const commands::ContactsFile contacts =
      commands::load_contacts_file(profile / "contacts.json").value_or(commands::ContactsFile{});
  return ProfileIdChanges{load_tag_id_changes(profile), changes_of(contacts, contacts.contacts)};
}

}  // namespace tavik::sync
