/*
 * Exercises the contact store end to end on a test profile: creating, finding, renaming, deleting
 * and listing contacts, and deriving a session's participants. The fixture's two helpers split the
 * work: one creates or finds a contact through the library, the other loads the store again so
 * that assertions see what was saved. Several tests write contacts.json by hand instead, to set up
 * times, unknown members or broken text that the library's own calls would not produce. Others
 * compare the file's text or inode to show that a call wrote nothing.
 */
#include "tavik/library/contact_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library_test_support.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::library {
namespace {

using test::LibraryProfile;
using test::read_text;
using test::write_text;

// A file replaced by renaming another over it gets a different inode number, so equal numbers
// before and after a call mean it was not replaced. A failed stat gives 0, so callers ask only
// once the store exists.
std::uint64_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ContactStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return contacts_file_path(profile.path()); }
  // Uses EXPECT, not ASSERT, because ASSERT can only return from a void function. After a failure
  // the test goes on with an empty id.
  std::string ensure(std::string_view name, std::optional<std::string> email = std::nullopt) {
    auto id = ensure_contact(profile.path(), name, email);
    EXPECT_TRUE(id.has_value()) << (id ? "" : display_app_error(id.error()));
    return id.value_or("");
  }
  // Loads the store on each call, so a test sees the saved state and not an older copy. An unknown
  // id fails the test but still returns a default Contact, since ADD_FAILURE does not stop the
  // run.
  Contact stored(std::string_view id) {
    const auto contacts = load_contacts(profile.path());
    for (const auto& contact : *contacts) {
      if (contact.id == id) return contact;
    }
    ADD_FAILURE() << "no contact " << id;
    return {};
  }
  LibraryProfile profile;
};

TEST_F(ContactStoreTest, AMissingStoreIsEmptyAndTheFirstContactCreatesIt) {
  EXPECT_TRUE(load_contacts(profile.path())->empty());
  EXPECT_EQ(*list_contacts_command(profile.path()), "[]");
  const std::string id = ensure("  Ana Lima ");
  const Contact ana = stored(id);
  EXPECT_EQ(ana.display_name, "Ana Lima");
  EXPECT_TRUE(ana.emails.empty());
  // Pins the exact text: members in alphabetical order, no spaces, and an empty address list
  // written as []. The id and both times are taken from the saved contact because the test cannot
  // know them beforehand.
  EXPECT_EQ(read_text(file()),
            R"({"contacts":[{"created_at_unix_seconds":)" + std::to_string(ana.created_at_unix_seconds) +
                R"(,"display_name":"Ana Lima","emails":[],"id":")" + id + R"(","updated_at_unix_seconds":)" +
                std::to_string(*ana.updated_at_unix_seconds) + R"(}],"schema_version":1})");
}

// Finding a contact that is already there as asked leaves contacts.json
// untouched (the file is not rewritten, so its identity stays).
TEST_F(ContactStoreTest, AnExistingContactIsFoundWithoutRewritingTheFile) {
  const std::string id = ensure("  Ana Lima ");
  const std::uint64_t inode = inode_of(file());
  EXPECT_EQ(ensure("ANA LIMA"), id);
  EXPECT_EQ(inode_of(file()), inode);
  EXPECT_EQ(ensure("ana lima", "   "), id);  // a blank address is no address
  EXPECT_EQ(inode_of(file()), inode);
  EXPECT_TRUE(stored(id).emails.empty());
}

TEST_F(ContactStoreTest, AddressesFindContactsAndNamesGainNewAddresses) {
  const std::string ana = ensure("Ana", "ana@example.com");
  // Another name with a known address in other letters finds Ana, unchanged.
  EXPECT_EQ(ensure("Someone Else", "  ANA@example.com "), ana);
  EXPECT_EQ(stored(ana).display_name, "Ana");
  // Ana's name with a new address appends it trimmed.
  EXPECT_EQ(ensure("ana", " ana@work.example "), ana);
  // The first address keeps its place and the new one goes to the end, without the spaces it was
  // given with.
  EXPECT_EQ(stored(ana).emails, (std::vector<std::string>{"ana@example.com", "ana@work.example"}));
  // ... and an address she has in other letters appends nothing.
  EXPECT_EQ(ensure("Ana", "ANA@WORK.EXAMPLE"), ana);
  EXPECT_EQ(stored(ana).emails.size(), 2u);
}

TEST_F(ContactStoreTest, ARenameAppendsAddressesByAsciiCaseFoldingOnly) {
  const std::string id = ensure("Bo", "bo@example.com");
  ASSERT_TRUE(rename_contact(profile.path(), id, " Bo B ", std::string("BO@EXAMPLE.COM"), 50).has_value());
  EXPECT_EQ(stored(id).display_name, " Bo B ");
  EXPECT_EQ(stored(id).emails.size(), 1u);
  // Nothing is trimmed before the comparison, so the leading space makes this a different address
  // and the list grows to two. The last argument becomes the contact's update time, here 60.
  ASSERT_TRUE(rename_contact(profile.path(), id, "Bo", std::string(" bo@example.com"), 60).has_value());
  EXPECT_EQ(stored(id).emails, (std::vector<std::string>{"bo@example.com", " bo@example.com"}));
  EXPECT_EQ(stored(id).updated_at_unix_seconds, 60);
}

TEST_F(ContactStoreTest, DeletionsLeaveTombstonesNeverOlderThanTheContact) {
  // The contact's update time lies far beyond the deletion time of 100 used below, as if another
  // clock had run ahead. Its tombstone must take the later of the two, 99999999999, or the contact
  // would look newer than its own deletion.
  write_text(file(), R"({"contacts":[{"id":"c1","display_name":"Future","created_at_unix_seconds":1,
                         "updated_at_unix_seconds":99999999999}]})");
  ASSERT_TRUE(delete_contact(profile.path(), "c1", 100).has_value());
  // Deleting an id the store does not hold still succeeds and leaves a tombstone.
  ASSERT_TRUE(delete_contact(profile.path(), "c-unknown", 100).has_value());
  ASSERT_TRUE(delete_contact(profile.path(), "c-unknown", 50).has_value());  // earlier: the first stays
  const auto stored_file = commands::load_contacts_file(file());
  EXPECT_TRUE(stored_file->contacts.empty());
  ASSERT_EQ(stored_file->deleted.size(), 2u);
  // c1 was deleted first yet comes second, so the list does not follow the order of deletion.
  // Sorting by id ('-' comes before '1') and sorting by time would both give the order seen here.
  EXPECT_EQ(stored_file->deleted[0].id, "c-unknown");
  EXPECT_EQ(stored_file->deleted[0].at, 100);
  EXPECT_EQ(stored_file->deleted[1].at, 99999999999);
}

TEST_F(ContactStoreTest, ADeletionUnlinksSpeakersAndAFailedDetachChangesNoStore) {
  const std::string id = ensure("Cy");
  auto session = test::plain_session("tavik-1", 1);
  // Links speaker 0 of the session to the contact, so that the deletion has something to unlink.
  session.speaker_contacts = {{0, id}};
  profile.write(session);
  const std::string before = read_text(file());

  // The callback can veto the deletion: its error comes back unchanged, and the store must still
  // hold the same bytes, so it has to run before contacts.json is written.
  const auto refused =
      delete_contact(profile.path(), id, 100, [](const auto&) -> std::expected<void, foundation::AppError> {
        return std::unexpected(foundation::AppError::vault_locked());
      });
  EXPECT_EQ(refused.error(), foundation::AppError::vault_locked());
  EXPECT_EQ(read_text(file()), before);

  std::map<std::string, std::int64_t> detached;
  ASSERT_TRUE(
      delete_contact(profile.path(), id, 100, [&](const auto& removed) -> std::expected<void, foundation::AppError> {
        detached = removed;
        return {};
      }).has_value());
  EXPECT_EQ(detached.count(id), 1u);
  EXPECT_TRUE(load_contacts(profile.path())->empty());
  const auto meta = session_store::read_session_meta(profile.folder("tavik-1"));
  // Without this check the loops below would pass on a session that has no speaker maps at all.
  ASSERT_FALSE(meta.speaker_maps.empty());
  for (const auto& [run, speakers] : meta.speaker_maps) {
    for (const auto& [key, speaker] : speakers) EXPECT_EQ(speaker.contact_id, std::nullopt);
  }
}

TEST_F(ContactStoreTest, ParticipantsComeFromAttendeesAndSpeakerLinks) {
  const auto contact = [](std::string id, std::string name, std::vector<std::string> emails) {
    Contact c;
    c.id = std::move(id);
    c.display_name = std::move(name);
    c.emails = std::move(emails);
    return c;
  };
  // The name of c2 is the address of c1, so one attendee matches both. Searching all names before
  // any address would pick c2; going contact by contact picks c1.
  const std::vector<Contact> contacts = {contact("c1", "Ana", {"ana@example.com"}),
                                         contact("c2", "ana@example.com", {}), contact("c3", "Bo", {})};
  recording::SessionManifest manifest;
  // Matches c1 only after trimming and case folding. "Nobody" matches no contact and adds nothing.
  manifest.attendees = {{" ANA@example.com ", recording::AttendeeRole::Other},
                        {"Nobody", recording::AttendeeRole::Self}};
  recording::SpeakerLabel label;
  // A speaker link counts by its id alone: no contact has this one, and it is still in the result.
  label.contact_id = "c-gone";
  manifest.speaker_map.push_back(label);
  // The first contact that matches, by name before addresses within each.
  EXPECT_EQ(session_participants(manifest, contacts), (std::set<std::string>{"c1", "c-gone"}));
}

TEST_F(ContactStoreTest, ContactsAreListedBySessionsThenByName) {
  write_text(file(), R"({"contacts":[{"id":"c1","display_name":"Bob","created_at_unix_seconds":1},
                         {"id":"c2","display_name":"alice","created_at_unix_seconds":1},
                         {"id":"c3","display_name":"Zed","created_at_unix_seconds":1,"z":1}]})");
  // Gives Zed three sessions and the other two contacts two each. Zed therefore leads despite the
  // last name, and the tie is settled by name without regard to case: alice before Bob, although
  // 'B' sorts before 'a' as a byte.
  for (int i = 0; i < 3; ++i) {
    auto session = test::plain_session("tavik-" + std::to_string(i), i);
    session.attendees = {{"Zed", recording::AttendeeRole::Other}};
    if (i < 2) session.attendees.push_back({"bob", recording::AttendeeRole::Other});
    if (i < 2) session.attendees.push_back({"ALICE", recording::AttendeeRole::Other});
    profile.write(session);
  }
  const auto reply = list_contacts_command(profile.path());
  ASSERT_TRUE(reply.has_value());
  // The reply has its own member order, starting with the id, unlike the alphabetical order of the
  // file. The unknown member "z" is passed on, and a missing update time is left out rather than
  // sent as null.
  EXPECT_EQ(*reply, R"([{"id":"c3","display_name":"Zed","emails":[],"created_at_unix_seconds":1,"z":1},)"
                    R"({"id":"c2","display_name":"alice","emails":[],"created_at_unix_seconds":1},)"
                    R"({"id":"c1","display_name":"Bob","emails":[],"created_at_unix_seconds":1}])");
}

TEST_F(ContactStoreTest, ABrokenStoreFailsEveryReadAndWriteAndStaysAsItIs) {
  write_text(file(), "{\"contacts\":[");
  // Generic because the calls below return different value types. A failed ASSERT leaves only this
  // lambda, so the remaining calls are still checked.
  const auto expect_parse_error = [&](const auto& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), foundation::AppErrorKind::Config);
    EXPECT_TRUE(result.error().text().starts_with("parse " + file().string() + ": ")) << result.error().text();
  };
  expect_parse_error(load_contacts(profile.path()));
  expect_parse_error(list_contacts(profile.path()));
  expect_parse_error(ensure_contact(profile.path(), "X", std::nullopt));
  expect_parse_error(delete_contact(profile.path(), "c1", 1));
  EXPECT_EQ(read_text(file()), "{\"contacts\":[");
}

TEST_F(ContactStoreTest, UnknownMembersSurviveWrites) {
  // Puts an unknown member at each of three levels: in a contact, in a tombstone and at the top of
  // the file.
  write_text(file(), R"({"contacts":[{"id":"c1","display_name":"Kept","created_at_unix_seconds":1,"nick":"K"}],
                         "deleted":[{"id":"c0","at":3,"why":"merge"}],"later":[true]})");
  // Adding an unrelated contact forces the file to be written again, which is when unknown members
  // could get lost.
  ensure("New Person");
  const std::string text = read_text(file());
  // The contact had no address list, and the rewrite adds an empty one. The unknown "nick" takes
  // its alphabetical place after "id".
  EXPECT_NE(text.find(R"("display_name":"Kept","emails":[],"id":"c1","nick":"K")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("deleted":[{"at":3,"id":"c0","why":"merge"}])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("later":[true])"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavik::library
