/*
 * Checks the small JSON records the inbox keeps per device: merged indexes, import markers and
 * refusals, plus the listings built from the folders. Most tests write a record, compare its exact
 * bytes, and read it back; some then overwrite it with malformed text, which must read as no
 * record at all. Names that are no valid target are turned down with BadName. Writing a refusal
 * also ends the session's claim and staged files, so those records are tested together. The link
 * tests make sure that writes and deletions stay inside the inbox.
 */
#include "tavik/sync/inbox/inbox_records.h"

#include <gtest/gtest.h>

#include "inbox_fixture.h"
#include "tavik/sync/inbox/claims.h"

namespace tavik::sync::test {
namespace {

class InboxRecords : public InboxFixture {};

TEST_F(InboxRecords, MergedIndexesAreOneCompactLineBesideTheirRecord) {
  // The ids are given as b, a and come out as a, b: the map orders its keys, so equal content
  // gives equal bytes.
  ASSERT_TRUE(write_merged_index(root(), PHONE, "profile", "voices.json", "sha256:ab", {{"b", "2"}, {"a", "1"}}));
  const std::filesystem::path file = root() / "records" / device_inbox_folder(PHONE) / "profile" / "voices.merged.json";
  EXPECT_EQ(slurp(file), R"({"hash":"sha256:ab","ids":{"a":"1","b":"2"}})");
  EXPECT_EQ(read_merged_index(root(), PHONE, "profile", "voices.json"),
            (MergedIndex{"sha256:ab", {{"a", "1"}, {"b", "2"}}}));
  // In turn: an id that is not text, the ids missing, text after the object, and a key given
  // twice. Each makes the whole index unreadable, not just the part concerned.
  for (const std::string_view bad : {R"({"hash":"h","ids":{"a":1}})", R"({"hash":"h"})", R"({"hash":"h","ids":{}} x)",
                                     R"({"hash":"h","hash":"h","ids":{}})"}) {
    put(file, bad);
    EXPECT_EQ(read_merged_index(root(), PHONE, "profile", "voices.json"), std::nullopt) << bad;
  }
  // notes.json is no record target of the profile folder, so it can have no index either.
  EXPECT_EQ(write_merged_index(root(), PHONE, "profile", "notes.json", "h", {}), std::unexpected(InboxError::BadName));
}

TEST_F(InboxRecords, DeviceRecordsListOnlyRecordTargets) {
  const std::filesystem::path device = root() / "records" / device_inbox_folder(PHONE);
  // Three paths must drop out: the merged index, the name that is no record, and the session id in
  // the minted range. The content is not even JSON, so the listing goes by path alone.
  for (const char* path : {"profile/contacts.json", "profile/contacts.merged.json", "profile/notes.json",
                           "tavik-3/meta.json", "tavik-900000000003/meta.json", "profile/tags.json"}) {
    put(device / path, "x");
  }
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(list_device_records(root(), PHONE),
            (std::vector<Pair>{{"profile", "contacts.json"}, {"profile", "tags.json"}, {"tavik-3", "meta.json"}}));
  remove_inbox_record(root(), PHONE, "profile", "tags.json");
  EXPECT_FALSE(exists_nofollow(device / "profile" / "tags.json"));
}

TEST_F(InboxRecords, StagedSessionsComeWithTheDeviceTheirFolderNames) {
  // The listing takes the device id from this file. The other phone's folder lacks it, so its
  // session is left out and a log line says so.
  put(staged_sessions_dir(root(), PHONE) / "device", PHONE);
  put(staged_sessions_dir(root(), PHONE) / "tavik-2" / "manifest.json", "x");
  put(staged_sessions_dir(root(), PHONE) / "tavik-1" / "manifest.json", "x");
  // Not a session id, so this folder is passed over.
  put(staged_sessions_dir(root(), PHONE) / "notes" / "x", "x");
  put(staged_sessions_dir(root(), OTHER_PHONE) / "tavik-9" / "manifest.json", "x");  // no device file
  using Pair = std::pair<std::string, std::string>;
  // Sorted by session, although tavik-2 was written first.
  EXPECT_EQ(list_staged_sessions(root()),
            (std::vector<Pair>{{std::string(PHONE), "tavik-1"}, {std::string(PHONE), "tavik-2"}}));
  EXPECT_TRUE(logged("name no device"));
}

TEST_F(InboxRecords, ARefusalIsWrittenUnderItsDeviceAndTakesClaimAndStagedFiles) {
  put(staged_sessions_dir(root(), PHONE) / "tavik-4" / "manifest.json", "x");
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-4", Claim{}));
  const Refusal refusal{std::string(PHONE), RefusalReason::Unsupported, {{"manifest", "sha256:m"}}};
  // The bad name is tried first, while claim and staged files still exist; the valid write below
  // is what removes them.
  EXPECT_EQ(write_refusal(root(), "tavik-x", refusal), std::unexpected(InboxError::BadName));
  ASSERT_TRUE(write_refusal(root(), "tavik-4", refusal));
  EXPECT_EQ(slurp(refusal_path(root(), PHONE, "tavik-4")),
            std::string(R"({"device_id":")") + std::string(PHONE) +
                R"(","reason":"unsupported","inputs":{"manifest":"sha256:m"}})");
  EXPECT_FALSE(exists_nofollow(claim_path(root(), PHONE, "tavik-4")));
  EXPECT_FALSE(exists_nofollow(staged_sessions_dir(root(), PHONE) / "tavik-4"));
  EXPECT_EQ(read_refusal(root(), PHONE, "tavik-4"), refusal);

  const Refusal other{std::string(OTHER_PHONE), RefusalReason::Sealed, {}};
  // The two readable refusals belong to different devices and are listed by session id, tavik-1
  // before tavik-4. The unreadable tavik-2 is left out without failing the listing.
  ASSERT_TRUE(write_refusal(root(), "tavik-1", other));
  put(refusal_path(root(), OTHER_PHONE, "tavik-2"), "not json");
  const auto all = list_refusals(root());
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0].first, "tavik-1");
  EXPECT_EQ(all[1].first, "tavik-4");

  ASSERT_TRUE(remove_refusal(root(), PHONE, "tavik-4"));
  // Removing what is already gone counts as success, so a removal can be repeated.
  EXPECT_TRUE(remove_refusal(root(), PHONE, "tavik-4"));
  EXPECT_EQ(read_refusal(root(), PHONE, "tavik-4"), std::nullopt);
  clear_refusals(root(), OTHER_PHONE);
  EXPECT_TRUE(list_refusals(root()).empty());
  // Clearing reports trouble through the log, so a quiet log is part of the expected result.
  EXPECT_FALSE(logged("not cleared"));
}

TEST_F(InboxRecords, ImportedMarkersReadOnlyWholeObjectsOfTexts) {
  ASSERT_TRUE(write_imported_marker(root(), PHONE, "tavik-7", {{"manifest", "m"}, {"audio", "a"}}));
  EXPECT_EQ(slurp(imported_marker_path(root(), PHONE, "tavik-7")), R"({"audio":"a","manifest":"m"})");
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-7"), (TextMap{{"audio", "a"}, {"manifest", "m"}}));
  // In turn: a value that is not text, text after the object, a key given twice, and an array in
  // place of an object.
  for (const std::string_view bad : {R"({"audio":1})", R"({"a":"1"} x)", R"({"a":"1","a":"2"})", R"(["a"])"}) {
    put(imported_marker_path(root(), PHONE, "tavik-7"), bad);
    EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-7"), std::nullopt) << bad;
  }
  // White space around the object is allowed, unlike other trailing text.
  put(imported_marker_path(root(), PHONE, "tavik-7"), " {\"a\":\"1\"}\n");
  EXPECT_TRUE(read_imported_marker(root(), PHONE, "tavik-7"));
  ASSERT_TRUE(write_imported_marker(root(), OTHER_PHONE, "tavik-7", {}));
  ASSERT_TRUE(write_imported_marker(root(), OTHER_PHONE, "tavik-3", {}));
  // Both phones hold a marker for tavik-7, yet the session is listed once.
  EXPECT_EQ(list_imported(root()), (std::vector<std::string>{"tavik-3", "tavik-7"}));
  EXPECT_EQ(write_imported_marker(root(), PHONE, "x", {}), std::unexpected(InboxError::BadName));
  ASSERT_TRUE(remove_imported_marker(root(), PHONE, "tavik-7"));
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-7"), std::nullopt);
}

// Writing and removing each check the device folder, so the outside file survives and no new one
// appears next to it.
TEST_F(InboxRecords, AMarkerFolderThatIsALinkIsNeitherWrittenNorEmptied) {
  put(outside() / "tavik-7.json", "{}");
  std::filesystem::create_directories(root() / "imported");
  std::filesystem::create_directory_symlink(outside(), root() / "imported" / device_inbox_folder(PHONE));
  EXPECT_EQ(write_imported_marker(root(), PHONE, "tavik-8", {}), std::unexpected(InboxError::BadName));
  EXPECT_EQ(remove_imported_marker(root(), PHONE, "tavik-7"), std::unexpected(InboxError::BadName));
  EXPECT_TRUE(exists_nofollow(outside() / "tavik-7.json"));
  EXPECT_FALSE(exists_nofollow(outside() / "tavik-8.json"));
}

TEST_F(InboxRecords, ClearingRefusalsNeverDeletesThroughALink) {
  // The outside tree repeats the device folder and a valid file name, so following the link would
  // find a file to delete. The link sits one level above the device folder, so checking that
  // folder alone would miss it.
  put(outside() / device_inbox_folder(PHONE) / "tavik-1.json", "{}");
  std::filesystem::create_directories(root());
  std::filesystem::create_directory_symlink(outside(), root() / "refused");
  clear_refusals(root(), PHONE);
  EXPECT_TRUE(exists_nofollow(outside() / device_inbox_folder(PHONE) / "tavik-1.json"));
  EXPECT_TRUE(logged("not cleared: a symbolic link is on the way"));
}

// The check runs one way: extra keys in the second map do not matter, a differing value or a
// missing key does, and an empty first map is contained in anything.
TEST(InboxMaps, ContainAllComparesEveryKeyOfTheFirst) {
  EXPECT_TRUE(map_contains_all({}, {{"a", "1"}}));
  EXPECT_TRUE(map_contains_all({{"a", "1"}}, {{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(map_contains_all({{"a", "1"}}, {{"a", "2"}}));
  EXPECT_FALSE(map_contains_all({{"a", "1"}}, {}));
}

}  // namespace
}  // namespace tavik::sync::test
