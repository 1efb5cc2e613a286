/*
 * Keeps the profile's contacts in contacts.json, finds or creates the contact for a name and
 * address, and lists contacts by how many sessions they took part in. Changes take
 * contacts_write_lock, read the file past the cache, edit it in memory and write it whole; plain
 * reads go through the cache without that lock. Names and addresses are mostly compared by
 * match_key, so case and outer white space do not make a second contact. Deleting also leaves a
 * tombstone and first detaches what refers to the contact.
 */
#include "tavik/library/contact_store.h"

#include <algorithm>

#include "store_files.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/writer.h"
#include "tavik/library/json_file_cache.h"
#include "tavik/library/record_changes.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/unicode_text.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

// A blank address counts as none. Otherwise its empty key would equal that of any blank stored
// address and pick an unrelated contact.
std::optional<std::string> usable_email(const std::optional<std::string>& email) {
  if (!email || is_blank(*email)) return std::nullopt;
  return email;
}

// Changes start from the file itself, not from the cached list, and need the tombstones and extra
// keys that load_contacts drops. The callers hold contacts_write_lock.
std::expected<ContactsFile, AppError> read_contacts_direct(const fs::path& profile) {
  return commands::load_contacts_file(contacts_file_path(profile));
}

// The text is complete before the store is touched, so a contact that cannot be serialized leaves
// the old file as it was.
std::expected<void, AppError> write_contacts_file(const fs::path& profile, const ContactsFile& file) {
  const std::string bytes = TRY(serialize_contacts_file(file));
  return write_store_file(contacts_file_path(profile), bytes);
}

void write_contact_reply(json::Writer& writer, const Contact& contact) {
  writer.begin_object();
  writer.key("id");
  writer.string(contact.id);
  writer.key("display_name");
  writer.string(contact.display_name);
  writer.key("emails");
  writer.begin_array();
  for (const auto& email : contact.emails) writer.string(email);
  writer.end_array();
  writer.key("created_at_unix_seconds");
  writer.i64(contact.created_at_unix_seconds);
  if (contact.updated_at_unix_seconds) {
    writer.key("updated_at_unix_seconds");
    writer.i64(*contact.updated_at_unix_seconds);
  }
  // The extra keys follow the known ones, so the reply carries them too.
  for (const auto& [key, value] : contact.extra) {
    writer.key(key);
    writer.value(value);
  }
  writer.end_object();
}

}  // namespace

// One lock for the whole process, made on first use. It is not recursive: a function that holds
// it, or a change callback run under it, must not call another function here that takes it.
std::mutex& contacts_write_lock() {
  static std::mutex lock;
  return lock;
}

fs::path contacts_file_path(const fs::path& profile) { return profile / "contacts.json"; }

// Gives the contacts only. The tombstones, extra keys and schema version are left out, so this
// list alone is not enough to rebuild the file.
std::expected<std::vector<Contact>, AppError> load_contacts(const fs::path& profile) {
  const StoreReader<std::vector<Contact>> reader =
      [](const fs::path& path) -> std::expected<std::vector<Contact>, AppError> {
    ContactsFile file = TRY(commands::load_contacts_file(path));
    return std::move(file.contacts);
  };
  return load_cached_json<std::vector<Contact>>(contacts_file_path(profile), reader);
}

std::expected<std::string, AppError> serialize_contacts_file(const ContactsFile& file) {
  std::vector<Contact> contacts = file.contacts;
  // Sorting a copy by id makes the written order independent of the order in memory, and the
  // caller's list keeps its own.
  std::stable_sort(contacts.begin(), contacts.end(), [](const Contact& a, const Contact& b) { return a.id < b.id; });
  json::Array written;
  for (const Contact& contact : contacts) {
    auto value = json::to_value(contact);
    if (!value) return std::unexpected(AppError::config(value.error().to_string()));
    // A contact without a change time is written without the key, whatever to_value put there for
    // the empty optional.
    if (!contact.updated_at_unix_seconds) value->as_object().erase("updated_at_unix_seconds");
    written.push_back(std::move(*value));
  }
  return write_store_object(file.extra, file.schema_version, "contacts", std::move(written), file.deleted);
}

// An address match anywhere in the list wins over a name match, even if the name differs; that
// contact is then returned unchanged. Only when no address matches does the first contact of the
// same name count, and it gains the new address. With neither, a contact is appended. The list is
// changed in memory only, and writing it is up to the caller.
std::string resolve_contact_id(std::vector<Contact>& contacts, std::string_view name,
                               const std::optional<std::string>& email, std::int64_t at_unix_seconds) {
  const std::optional<std::string> address = usable_email(email);
  if (address) {
    const std::string wanted = match_key(*address);
    for (const Contact& contact : contacts) {
      for (const std::string& stored : contact.emails) {
        if (match_key(stored) == wanted) return contact.id;
      }
    }
  }
  const std::string wanted_name = match_key(name);
  for (Contact& contact : contacts) {
    if (match_key(contact.display_name) != wanted_name) continue;
    if (address) {
      const std::string wanted = match_key(*address);
      const bool known = std::any_of(contact.emails.begin(), contact.emails.end(),
                                     [&](const std::string& stored) { return match_key(stored) == wanted; });
      if (!known) {
        // The change time moves only together with a new address, so a repeated call leaves the
        // contact equal to what it was. ensure_contact relies on that to skip the write.
        contact.emails.emplace_back(trim_white(*address));
        contact.updated_at_unix_seconds = at_unix_seconds;
      }
    }
    return contact.id;
  }
  Contact created;
  created.id = recording::new_meeting_id();
  created.display_name = std::string(trim_white(name));
  if (address) created.emails.emplace_back(trim_white(*address));
  created.created_at_unix_seconds = at_unix_seconds;
  created.updated_at_unix_seconds = at_unix_seconds;
  // A copy goes into the list, so created.id can still be returned.
  contacts.push_back(created);
  return created.id;
}

// The same order as resolve_contact_id, address before name, but nothing is added or changed: no
// match gives none.
std::optional<std::string> find_contact_id(const std::vector<Contact>& contacts, std::string_view name,
                                           const std::optional<std::string>& email) {
  if (const std::optional<std::string> address = usable_email(email)) {
    const std::string wanted = match_key(*address);
    for (const Contact& contact : contacts) {
      for (const std::string& stored : contact.emails) {
        if (match_key(stored) == wanted) return contact.id;
      }
    }
  }
  const std::string wanted_name = match_key(name);
  for (const Contact& contact : contacts) {
    if (match_key(contact.display_name) == wanted_name) return contact.id;
  }
  return std::nullopt;
}

// Writes after every change, even one that altered nothing. The returned list has the order the
// callback left, not the id order of the file.
std::expected<std::vector<Contact>, AppError> update_contacts(const fs::path& profile,
                                                              const std::function<void(std::vector<Contact>&)>& change) {
  const std::lock_guard lock(contacts_write_lock());
  ContactsFile file = TRY(read_contacts_direct(profile));
  change(file.contacts);
  TRY(write_contacts_file(profile, file));
  return file.contacts;
}

std::expected<std::string, AppError> ensure_contact(const fs::path& profile, std::string_view name,
                                                    const std::optional<std::string>& email) {
  // Held from the read to the write, so two calls for the same new name cannot both miss it and
  // create two contacts.
  const std::lock_guard lock(contacts_write_lock());
  ContactsFile file = TRY(read_contacts_direct(profile));
  const std::vector<Contact> before = file.contacts;
  std::string id = resolve_contact_id(file.contacts, name, email, session_store::now_unix_seconds());
  // A contact that is already there as asked leaves the file (and its
  // modification time, which paired devices compare) untouched.
  if (file.contacts != before) TRY(write_contacts_file(profile, file));
  return id;
}

// The callback sees the whole file, tombstones included. When it returns false, its edits are
// dropped with the local copy and nothing is written.
std::expected<bool, AppError> update_contacts(const fs::path& profile,
                                              const std::function<bool(ContactsFile&)>& change) {
  const std::lock_guard lock(contacts_write_lock());
  ContactsFile file = TRY(read_contacts_direct(profile));
  if (!change(file)) return false;
  TRY(write_contacts_file(profile, file));
  return true;
}

std::expected<void, AppError> replace_contacts(const fs::path& profile, const std::vector<Contact>& contacts) {
  // A replacement is the change that puts the given list in place.
  TRY(update_contacts(profile, [&](std::vector<Contact>& list) { list = contacts; }));
  return {};
}

// An unknown id is no error: the file is written again with its contacts unchanged. A given
// address is added beside the stored ones and replaces none.
std::expected<void, AppError> rename_contact(const fs::path& profile, std::string_view id,
                                             std::string_view display_name, const std::optional<std::string>& email,
                                             std::int64_t at_unix_seconds) {
  const std::lock_guard lock(contacts_write_lock());
  ContactsFile file = TRY(read_contacts_direct(profile));
  const auto it =
      std::find_if(file.contacts.begin(), file.contacts.end(), [&](const Contact& c) { return c.id == id; });
  if (it != file.contacts.end()) {
    it->display_name = std::string(display_name);
    if (email && std::none_of(it->emails.begin(), it->emails.end(),
                              [&](const std::string& stored) { return ascii_case_equal(stored, *email); })) {
      it->emails.push_back(*email);
    }
    it->updated_at_unix_seconds = at_unix_seconds;
  }
  return write_contacts_file(profile, file);
}

std::expected<void, AppError> delete_contact(const fs::path& profile, std::string_view id, std::int64_t at_unix_seconds,
                                             const VoiceprintDetach& detach_voiceprints) {
  const std::lock_guard lock(contacts_write_lock());
  ContactsFile file = TRY(read_contacts_direct(profile));
  std::int64_t at = at_unix_seconds;
  if (const auto it =
          std::find_if(file.contacts.begin(), file.contacts.end(), [&](const Contact& c) { return c.id == id; });
      it != file.contacts.end()) {
    // The deletion is never dated before the contact's last change. With a call at 100 and a
    // contact changed at 120, the tombstone says 120; a contact never updated counts by its
    // creation time.
    at = std::max(at, it->updated_at_unix_seconds.value_or(it->created_at_unix_seconds));
  }
  std::erase_if(file.contacts, [&](const Contact& c) { return c.id == id; });
  // The tombstone is recorded even if no contact had the id, then with the time as given.
  file.deleted = merge_tombstone(std::move(file.deleted), vault::Tombstone{std::string(id), at, std::nullopt, {}});
  // Serialized before anything is detached, so a failure here leaves the linked records alone as
  // well.
  const std::string bytes = TRY(serialize_contacts_file(file));

  // Everything that links to the contact lets go of it before the store
  // records the deletion, so a failed detach changes no store.
  TRY(follow_retired_ids(profile, RetiredKind::Contacts, {}, {std::string(id)}));
  // The callback is optional, and it gets the same adjusted time as the tombstone.
  if (detach_voiceprints) TRY(detach_voiceprints({{std::string(id), at}}));
  return write_store_file(contacts_file_path(profile), bytes);
}

// Collects the ids of the contacts in one session, from its attendees and its labelled speakers.
// Being a set, it holds someone who is both only once.
std::set<std::string> session_participants(const recording::SessionManifest& manifest,
                                           const std::vector<Contact>& contacts) {
  std::set<std::string> ids;
  if (!manifest.attendees.empty()) {
    struct Keys {
      std::string name;
      std::vector<std::string> emails;
    };
    // The keys are folded once per contact instead of again for each attendee; keys[i] belongs to
    // contacts[i].
    std::vector<Keys> keys;
    keys.reserve(contacts.size());
    for (const Contact& contact : contacts) {
      Keys k{match_key(contact.display_name), {}};
      for (const auto& email : contact.emails) k.emails.push_back(match_key(email));
      keys.push_back(std::move(k));
    }
    for (const auto& attendee : manifest.attendees) {
      const std::string wanted = match_key(attendee.display_name);
      for (std::size_t i = 0; i < contacts.size(); ++i) {
        // An attendee's display name may itself be an address, so it is compared with both. The
        // first contact in list order wins.
        if (keys[i].name == wanted ||
            std::find(keys[i].emails.begin(), keys[i].emails.end(), wanted) != keys[i].emails.end()) {
          ids.insert(contacts[i].id);
          break;
        }
      }
    }
  }
  for (const auto& label : manifest.speaker_map) {
    // Taken as stored, without a check that the contact still exists. list_contacts looks up
    // counts by the ids of existing contacts, so a leftover id has no effect there.
    if (label.contact_id) ids.insert(*label.contact_id);
  }
  return ids;
}

std::expected<std::vector<Contact>, AppError> list_contacts(const fs::path& profile) {
  std::vector<Contact> contacts = TRY(load_contacts(profile));
  std::map<std::string, std::size_t, std::less<>> counts;
  const auto folders = list_session_folders(foundation::sessions_path(profile));
  // A sessions folder that cannot be listed gives no folders, and an unreadable manifest is
  // skipped below. The contacts are still returned, with lower counts.
  for (const fs::path& folder : folders.value_or(std::vector<fs::path>{})) {
    const auto manifest = read_manifest_in_folder(folder);
    if (!manifest) continue;
    for (const std::string& id : session_participants(*manifest, contacts)) ++counts[id];
  }
  struct Entry {
    Contact contact;
    std::size_t count = 0;
    std::string lowered;
  };
  std::vector<Entry> entries;
  entries.reserve(contacts.size());
  for (Contact& contact : contacts) {
    // The id and the name are read before the contact is moved into its entry.
    const auto count = counts.find(contact.id);
    std::string lowered = lower_full(contact.display_name);
    entries.push_back({std::move(contact), count == counts.end() ? 0 : count->second, std::move(lowered)});
  }
  // Most sessions first, then by lower-cased name, and equal entries keep their stored order.
  // Contacts "b", "a" and "c" with 3, 0 and 3 sessions come out as "b", "c", "a".
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.lowered < b.lowered;
  });
  std::vector<Contact> ordered;
  ordered.reserve(entries.size());
  for (Entry& entry : entries) ordered.push_back(std::move(entry.contact));
  return ordered;
}

std::expected<std::string, AppError> list_contacts_command(const fs::path& profile) {
  const std::vector<Contact> contacts = TRY(list_contacts(profile));
  json::Writer writer(json::Style::Compact);
  writer.begin_array();
  for (const Contact& contact : contacts) write_contact_reply(writer, contact);
  writer.end_array();
  // The writer's calls above return nothing that is checked, so a failure while writing shows up
  // here.
  auto text = writer.take_result();
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

}  // namespace tavik::library
