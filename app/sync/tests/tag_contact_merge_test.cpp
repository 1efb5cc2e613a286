// The tag and contact kinds of the shared-record merge.

#include "tavik/sync/merge/tag_contact_merge.h"

#include <gtest/gtest.h>

#include <functional>

#include "merge_builders.h"

namespace tavik::sync::test {
namespace {

using ContactResult = GroupMergeResult<commands::ContactsFile>;
using TagResult = GroupMergeResult<commands::TagsFile>;

// `check` gets the whole result, since a merge also reports redirects and deletions. Each check is
// a void lambda, so a failed ASSERT ends that lambda alone and the loop goes on with the next
// case.
struct ContactCase {
  const char* name;
  commands::ContactsFile local;
  commands::ContactsFile phone;
  std::function<void(const ContactResult&)> check;
};

// The desktop's file is `local`. The last two numbers given to contact() are its creation and
// update times; the update time decides which of two matching contacts wins.
TEST(ContactMerge, EdgeCases) {
  const std::vector<ContactCase> cases = {
      {"addresses differing in case and a leading space are one contact",
       contacts({contact("d", "Dana", {"Dana@Example.org"}, 1, 10)}),
       contacts({contact("p", "D. Smith", {" dana@example.ORG"}, 1, 20)}),
       [](const ContactResult& r) {
         ASSERT_EQ(r.merged.contacts.size(), 1u);
         EXPECT_EQ(r.merged.contacts[0].id, "p");
         EXPECT_EQ(r.merged.contacts[0].display_name, "D. Smith");
         // Case and space are ignored for comparing only: the address is kept as the winner wrote
         // it, leading space included.
         EXPECT_EQ(r.merged.contacts[0].emails, std::vector<std::string>{" dana@example.ORG"});
         // A redirect leads from the id that vanished to the one that survives, so that references
         // to "d" can follow.
         EXPECT_EQ(r.redirects, (RedirectMap{{"d", "p"}}));
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         EXPECT_EQ(r.merged.deleted[0].id, "d");
         EXPECT_EQ(r.merged.deleted[0].into, "p");
         // The folded contact leaves a tombstone that names its successor, dated 20, the later of
         // the two update times.
         EXPECT_EQ(r.merged.deleted[0].at, 20);
       }},
      {"the winner's addresses first, new ones after, in the winner's spelling",
       contacts({contact("w", "Wyn", {"a@x.org", "b@x.org"}, 5, 50)}),
       contacts({contact("o", "Other", {"B@X.ORG", "c@x.org"}, 2, 10)}),
       [](const ContactResult& r) {
         ASSERT_EQ(r.merged.contacts.size(), 1u);
         EXPECT_EQ(r.merged.contacts[0].emails, (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"}));
         // The creation time is the earlier one, 2, though it comes from the contact that lost;
         // the update time stays the winner's 50.
         EXPECT_EQ(r.merged.contacts[0].created_at_unix_seconds, 2);
         EXPECT_EQ(r.merged.contacts[0].updated_at_unix_seconds, 50);
       }},
      {"two desktop contacts whose names differ in case and a leading space fold with an empty phone file",
       contacts({contact("a", "Kim Lee", {}, 1, 3), contact("b", " kim lee", {}, 1, 4)}), contacts({}),
       [](const ContactResult& r) {
         ASSERT_EQ(r.merged.contacts.size(), 1u);
         // Folding also happens within one file: "b" wins with 4 against 3, and with no phone
         // record involved the desktop's own ids still need a redirect.
         EXPECT_EQ(r.merged.contacts[0].id, "b");
         EXPECT_EQ(r.local_redirects, (RedirectMap{{"a", "b"}}));
       }},
      {"contacts without names or addresses are not folded together",
       contacts({contact("a", "", {}, 1, 3), contact("b", " \t", {""}, 1, 4)}),
       contacts({contact("c", "\u3000", {" "}, 1, 5)}),
       [](const ContactResult& r) {
         // An empty string, spaces, a tab and the ideographic space U+3000 all count as blank, and
         // a blank name or address is no ground for a match. Otherwise all three would become one
         // contact.
         EXPECT_EQ(r.merged.contacts.size(), 3u);
         EXPECT_TRUE(r.redirects.empty());
         EXPECT_TRUE(r.merged.deleted.empty());
       }},
      {"a blank address does not join contacts that differ otherwise",
       contacts({contact("a", "Ann", {"", "a@x.org"}, 1, 3)}), contacts({contact("b", "Bob", {""}, 1, 4)}),
       [](const ContactResult& r) { EXPECT_EQ(r.merged.contacts.size(), 2u); }},
      {"a desktop deletion older than the phone's edit brings the contact back", contacts({}, {tomb("k", 100)}),
       contacts({contact("k", "Kai", {}, 1, 101)}),
       [](const ContactResult& r) {
         // The edit at 101 beats the deletion at 100. The tombstone stays in the file all the
         // same, so an id can be among the contacts and the deleted at once.
         ASSERT_EQ(r.merged.contacts.size(), 1u);
         EXPECT_EQ(r.merged.contacts[0].id, "k");
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         EXPECT_EQ(r.merged.deleted[0].id, "k");
       }},
      {"both files empty", contacts({}), contacts({}),
       [](const ContactResult& r) {
         EXPECT_TRUE(r.merged.contacts.empty());
         EXPECT_TRUE(r.merged.deleted.empty());
         EXPECT_TRUE(r.redirects.empty());
         // Even an empty result carries a version of at least 1.
         EXPECT_EQ(r.merged.schema_version, 1u);
       }},
  };
  for (const ContactCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(merge_record_groups(c.local, c.phone));
  }
}

struct TagCase {
  const char* name;
  commands::TagsFile local;
  commands::TagsFile phone;
  std::function<void(const TagResult&)> check;
};

// Takes the file by value, so a case can be written in one expression. The merged version is the
// higher of the two but not below 1: 2 and 3 give 3, 0 and 0 give 1.
commands::TagsFile with_version(commands::TagsFile file, std::uint32_t version) {
  file.schema_version = version;
  return file;
}

TEST(TagMerge, EdgeCases) {
  const std::vector<TagCase> cases = {
      {"names differing in case and a trailing space: the later tag wins whole", tags({tag("d", "Project", 1, 100)}),
       tags({tag("p", "project ", 1, 200)}),
       [](const TagResult& r) {
         // The tag updated at 200 replaces the one of 100 whole, with its trailing space; nothing
         // is combined from the two names.
         ASSERT_EQ(r.merged.tags.size(), 1u);
         EXPECT_EQ(r.merged.tags[0].id, "p");
         EXPECT_EQ(r.merged.tags[0].name, "project ");
         EXPECT_EQ(r.redirects, (RedirectMap{{"d", "p"}}));
         // "d" is a desktop id, so its redirect shows up in the desktop's own map as well as in
         // the general one.
         EXPECT_EQ(r.local_redirects, (RedirectMap{{"d", "p"}}));
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         EXPECT_EQ(r.merged.deleted[0].at, 200);
         EXPECT_EQ(r.merged.deleted[0].into, "p");
       }},
      {"same id, the desktop without an update time: the phone's copy wins", tags({tag("t", "Desk", 3)}),
       tags({tag("t", "Phone", 7, 5)}),
       [](const TagResult& r) {
         // A missing update time loses to the phone's 5, yet the desktop's creation time 3
         // survives as the earlier of 3 and 7. The ids are equal, so nothing is redirected or
         // deleted.
         ASSERT_EQ(r.merged.tags.size(), 1u);
         EXPECT_EQ(r.merged.tags[0].name, "Phone");
         EXPECT_EQ(r.merged.tags[0].created_at_unix_seconds, 3);
         EXPECT_EQ(r.merged.tags[0].updated_at_unix_seconds, 5);
         EXPECT_TRUE(r.redirects.empty());
         EXPECT_TRUE(r.merged.deleted.empty());
       }},
      {"names equal under the full lower-case mapping", tags({tag("a", "ΣΟΦΟΣ", 1, 1)}),
       tags({tag("b", "σοφος", 1, 2)}),
       [](const TagResult& r) {
         // A capital sigma at the end of a word becomes ς, not σ. Lowering letter by letter would
         // give a different last letter, and the two names would not match.
         ASSERT_EQ(r.merged.tags.size(), 1u);
         EXPECT_EQ(r.merged.tags[0].id, "b");
       }},
      {"Unicode white space around a name is trimmed", tags({tag("a", "\u2003Plan\u00a0", 1, 1)}),
       tags({tag("b", "plan", 1, 2)}), [](const TagResult& r) { EXPECT_EQ(r.merged.tags.size(), 1u); }},
      {"blank names never match", tags({tag("a", "", 1, 1), tag("b", "  ", 1, 2)}), tags({tag("c", "\t", 1, 3)}),
       [](const TagResult& r) { EXPECT_EQ(r.merged.tags.size(), 3u); }},
      {"schema versions 0 and 0 give 1", with_version(tags({}), 0), with_version(tags({}), 0),
       [](const TagResult& r) { EXPECT_EQ(r.merged.schema_version, 1u); }},
      {"schema versions 2 and 3 give 3", with_version(tags({}), 2), with_version(tags({}), 3),
       [](const TagResult& r) { EXPECT_EQ(r.merged.schema_version, 3u); }},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(merge_record_groups(c.local, c.phone));
  }
}

// `extra` has no times to compare, so the desktop's value wins for a member both files have:
// "shared" stays "desk", while "more", known to the phone alone, is carried over.
TEST(TagMerge, FileMembersAreUnitedDesktopFirst) {
  auto local = tags({});
  local.extra = {{"shared", json::Value("desk")}};
  auto phone = tags({});
  phone.extra = {{"shared", json::Value("phone")}, {"more", json::Value(true)}};
  EXPECT_EQ(merge_record_groups(local, phone).merged.extra,
            (json::Object{{"more", json::Value(true)}, {"shared", json::Value("desk")}}));
}

// One shared address is enough whatever the names are, and equal names are enough even when the
// addresses differ. The third pair shares neither; the fourth has only blanks, which never count.
TEST(ContactMatch, AddressesFirstThenNames) {
  EXPECT_TRUE(contacts_match(contact("a", "X", {"q@x.org"}, 0), contact("b", "Y", {"Q@x.org"}, 0)));
  EXPECT_TRUE(contacts_match(contact("a", "Same", {"q@x.org"}, 0), contact("b", "same", {"r@x.org"}, 0)));
  EXPECT_FALSE(contacts_match(contact("a", "X", {"q@x.org"}, 0), contact("b", "Y", {"r@x.org"}, 0)));
  EXPECT_FALSE(contacts_match(contact("a", "", {""}, 0), contact("b", "", {""}, 0)));
}

}  // namespace
}  // namespace tavik::sync::test
