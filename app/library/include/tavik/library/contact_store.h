#pragma once
// The profile's contact store, contacts.json: the people the user meets (a
// display name and the e-mail addresses known for them) and the tombstones
// of deleted contacts. Readers go through the JSON file cache; every
// read-modify-write holds contacts_write_lock from its read to the cache's
// forgetting of the file. The file is plain JSON written whole and
// atomically: compact, object keys in byte order, contacts and tombstones
// sorted by id.
//
//   std::string id = TRY(ensure_contact(profile, "Ana Lima", "ana@example.com"));
//   auto people = TRY(list_contacts(profile));   // most sessions first
//
// Thread contract: any thread. Writers serialise on contacts_write_lock;
// readers never wait for it. delete_contact's detach takes the session meta
// lock one session at a time while holding it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/contacts_records.h"
#include "tavik/foundation/app_error.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::library {

using commands::Contact;
using commands::ContactsFile;

std::mutex& contacts_write_lock();

// <profile>/contacts.json.
std::filesystem::path contacts_file_path(const std::filesystem::path& profile);

// The contacts in file order, through the JSON file cache; a missing file
// is an empty list. Errors: Io on a failed read, Config "parse {path}:
// {error}".
std::expected<std::vector<Contact>, foundation::AppError> load_contacts(const std::filesystem::path& profile);

// The written form of contacts.json.
std::expected<std::string, foundation::AppError> serialize_contacts_file(const ContactsFile& file);

// Finds the contact (an address first, under trimmed lower-case equality,
// then the display name) or appends a new one, in memory; a found name
// gains a new address. Returns the contact's id.
std::string resolve_contact_id(std::vector<Contact>& contacts, std::string_view name,
                               const std::optional<std::string>& email, std::int64_t at_unix_seconds);

// The contact an address names (the first one holding it), else the first
// one of that display name, under the same matching; nothing changes.
std::optional<std::string> find_contact_id(const std::vector<Contact>& contacts, std::string_view name,
                                           const std::optional<std::string>& email);

// One read-change-write of the stored contacts under contacts_write_lock;
// the file is written even when the change left it as it was. Returns the
// contacts as stored.
std::expected<std::vector<Contact>, foundation::AppError> update_contacts(
    const std::filesystem::path& profile, const std::function<void(std::vector<Contact>&)>& change);

// resolve_contact_id on the stored contacts; contacts.json is written only
// when a contact was added or changed.
std::expected<std::string, foundation::AppError> ensure_contact(const std::filesystem::path& profile,
                                                                std::string_view name,
                                                                const std::optional<std::string>& email);

// A read-modify-write of contacts.json under contacts_write_lock: `change`
// edits the store as read from disk (the empty store when there is no
// contacts.json) and answers whether to write it back. Answers whether it
// wrote.
std::expected<bool, foundation::AppError> update_contacts(const std::filesystem::path& profile,
                                                          const std::function<bool(ContactsFile&)>& change);

// Replaces the stored contacts, keeping the file's schema version,
// tombstones and unknown members.
std::expected<void, foundation::AppError> replace_contacts(const std::filesystem::path& profile,
                                                           const std::vector<Contact>& contacts);

// Sets the display name (as given) and appends an address no stored one
// equals under ASCII case folding; an unknown id changes nothing. The file
// is written either way.
std::expected<void, foundation::AppError> rename_contact(const std::filesystem::path& profile, std::string_view id,
                                                         std::string_view display_name,
                                                         const std::optional<std::string>& email,
                                                         std::int64_t at_unix_seconds);

// What the key vault does when contacts are removed: its voiceprints let go
// of them (the vault's owner supplies it; VaultLocked while it is locked).
using VoiceprintDetach =
    std::function<std::expected<void, foundation::AppError>(const std::map<std::string, std::int64_t>& removed)>;

// Deletes a contact: every session's speaker links to it are cleared and
// the voiceprints detached (when a detach is given) first; the store (the
// contact removed, its tombstone merged in, never older than the contact's
// last change) is written last, so a failed detach leaves contacts.json as
// it was. An id that names no contact still gains its tombstone.
std::expected<void, foundation::AppError> delete_contact(const std::filesystem::path& profile, std::string_view id,
                                                         std::int64_t at_unix_seconds,
                                                         const VoiceprintDetach& detach_voiceprints = {});

// The ids of the contacts taking part in the session: the first contact
// each attendee names (display name, then addresses, trimmed lower-case
// equality) and every speaker label's contact id.
std::set<std::string> session_participants(const recording::SessionManifest& manifest,
                                           const std::vector<Contact>& contacts);

// The contacts ordered by the number of sessions they take part in, then
// by lower-cased display name, then file order.
std::expected<std::vector<Contact>, foundation::AppError> list_contacts(const std::filesystem::path& profile);

// The reply of list_contacts: the contacts in their reply form.
std::expected<std::string, foundation::AppError> list_contacts_command(const std::filesystem::path& profile);

}  // namespace tavik::library
