#pragma once
// The profile's contacts (contacts.json): the people that named speakers and
// voiceprints are linked to, and the tombstones of deleted contacts. The
// contact store writes the file; this is its reader, used by the contact
// store and by the two-way merge with paired phones. Members this version
// does not name are kept in `extra` on the file and on each contact, so a
// rewrite carries them on. The reader checks shapes only.
//
// Parsers are pure (any thread); the loader blocks on file reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/vault/tombstone.h"

namespace tavik::commands {

struct Contact {
  std::string id;
  std::string display_name;
  std::vector<std::string> emails;
  std::int64_t created_at_unix_seconds = 0;
  std::optional<std::int64_t> updated_at_unix_seconds;
  json::Object extra;
  bool operator==(const Contact&) const = default;
};

struct ContactsFile {
  std::uint32_t schema_version = 1;
  std::vector<Contact> contacts;
  std::vector<vault::Tombstone> deleted;
  json::Object extra;
  bool operator==(const ContactsFile&) const = default;
};

const json::Record<Contact>& json_record(json::Tag<Contact>);
const json::Record<ContactsFile>& json_record(json::Tag<ContactsFile>);

// Reads a contacts file: one JSON object. Errors end in " at line L column C".
json::Result<ContactsFile> parse_contacts_file(std::string_view bytes);

// Loads a contacts file. A path that names no existing regular file gives
// the empty file (schema version 1); a read failure is an Io error with the
// system's text; a parse failure is a Config error "parse {path}: {error}".
std::expected<ContactsFile, foundation::AppError> load_contacts_file(const std::filesystem::path& path);

}  // namespace tavik::commands
