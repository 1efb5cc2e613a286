/*
 * Turns short positional arguments into filled records, so that a merge test can spell out both
 * sides in a few lines. Builders of single records come first; the last three functions gather
 * vectors of them into a whole set, where the live records are required and the tombstones default
 * to none. Times are plain seconds stored as given, so small numbers such as 5 and 9 are enough to
 * order two edits. A field without a parameter keeps a fixed or default value, and a test that
 * needs another sets it on the result.
 */
#pragma once
// Short builders for the records of the shared-record merge tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik/commands/contacts_records.h"
#include "tavik/commands/tags_records.h"
#include "tavik/sync/voices_file.h"
#include "tavik/vault/tombstone.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::sync::test {

using Opt = std::optional<std::int64_t>;

inline vault::Sample sample(std::optional<std::string> session, std::int64_t at, std::string v = "AAAAAA==") {
  vault::Sample s;
  s.session = std::move(session);
  s.model = "wespeaker-voxceleb-resnet34-LM";
  s.v = std::move(v);
  s.at = at;
  return s;
}

inline Voice voice(std::string id, std::int64_t created, Opt updated = std::nullopt,
                   std::optional<std::string> contact = std::nullopt, std::vector<vault::Sample> samples = {}) {
  Voice v;
  v.id = std::move(id);
  // Reads v.id, not the parameter: id was moved from on the line before and no longer has a known
  // value. An id of "p" gives "Voice p".
  v.display_name = "Voice " + v.id;
  v.contact_id = std::move(contact);
  v.created_at_unix_seconds = created;
  v.updated_at_unix_seconds = updated;
  v.samples = std::move(samples);
  return v;
}

inline vault::Tombstone tomb(std::string id, std::int64_t at, std::optional<std::string> into = std::nullopt) {
  // Filled by position, so a change in the order of Tombstone's members has to be followed here. A
  // test that needs extra fields sets them on the returned record.
  return vault::Tombstone{std::move(id), at, std::move(into), {}};
}

inline vault::Removed removed(std::string voice_id, std::optional<std::string> session, std::int64_t at) {
  vault::Removed r;
  r.voice = std::move(voice_id);
  r.session = std::move(session);
  r.at = at;
  return r;
}

inline commands::Tag tag(std::string id, std::string name, std::int64_t created, Opt updated = std::nullopt) {
  commands::Tag t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.color_hex = "#336699";
  t.created_at_unix_seconds = created;
  t.updated_at_unix_seconds = updated;
  return t;
}

inline commands::Contact contact(std::string id, std::string name, std::vector<std::string> emails,
                                 std::int64_t created, Opt updated = std::nullopt) {
  commands::Contact c;
  c.id = std::move(id);
  c.display_name = std::move(name);
  c.emails = std::move(emails);
  c.created_at_unix_seconds = created;
  c.updated_at_unix_seconds = updated;
  return c;
}

inline VoicesFile voices(std::vector<Voice> live, std::vector<vault::Tombstone> deleted = {},
                         std::vector<vault::Removed> removals = {}) {
  VoicesFile f;
  f.voices = std::move(live);
  f.deleted = std::move(deleted);
  f.removed = std::move(removals);
  return f;
}

inline commands::TagsFile tags(std::vector<commands::Tag> live, std::vector<vault::Tombstone> deleted = {}) {
  commands::TagsFile f;
  f.tags = std::move(live);
  f.deleted = std::move(deleted);
  return f;
}

inline commands::ContactsFile contacts(std::vector<commands::Contact> live,
                                       std::vector<vault::Tombstone> deleted = {}) {
  commands::ContactsFile f;
  f.contacts = std::move(live);
  f.deleted = std::move(deleted);
  return f;
}

}  // namespace tavik::sync::test
