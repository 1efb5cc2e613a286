#include "tavik/commands/contacts_records.h"

#include "profile_file.h"
#include "tombstone_list_codec.h"

namespace tavik::commands {

const json::Record<Contact>& json_record(json::Tag<Contact>) {
  static const json::Record<Contact> record(
      "Contact", {
                     json::field<&Contact::id>("id"),
                     json::field<&Contact::display_name>("display_name"),
                     json::field<&Contact::emails>("emails").defaulted(),
                     json::field<&Contact::created_at_unix_seconds>("created_at_unix_seconds"),
                     json::field<&Contact::updated_at_unix_seconds>("updated_at_unix_seconds"),
                     json::extra<&Contact::extra>(),
                 });
  return record;
}

const json::Record<ContactsFile>& json_record(json::Tag<ContactsFile>) {
  static const json::Record<ContactsFile> record(
      "ContactsFile", {
                          json::field<&ContactsFile::schema_version>("schema_version").defaulted(),
                          json::field<&ContactsFile::contacts>("contacts").defaulted(),
                          json::field<&ContactsFile::deleted>("deleted").defaulted().with<TombstoneListCodec>(),
                          json::extra<&ContactsFile::extra>(),
                      });
  return record;
}

json::Result<ContactsFile> parse_contacts_file(std::string_view bytes) { return json::read<ContactsFile>(bytes); }

std::expected<ContactsFile, foundation::AppError> load_contacts_file(const std::filesystem::path& path) {
  return load_profile_file<ContactsFile>(path, &parse_contacts_file);
}

}  // namespace tavik::commands
