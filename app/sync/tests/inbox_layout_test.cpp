/*
 * Pins the rules that turn ids and names from a phone into places under the inbox root, and the
 * folder operations built on those places. The first tests only check and compose names, while the
 * InboxLayout tests work on a temporary inbox. The phone's id enters a path only as a folder name
 * derived from its digest, and tests here use that folder to find what a removal must take or
 * keep.
 */
#include "tavik/sync/inbox/inbox_layout.h"

#include <gtest/gtest.h>

#include "inbox_fixture.h"

namespace tavik::sync::test {
namespace {

// The two flags differ for ids that are well formed but outside the phone range: shape is what
// has_session_id_shape must return, phone what is_session_id must return.
struct IdCase {
  std::string_view id;
  bool shape;
  bool phone;
};

TEST(InboxIds, FollowTheShapeAndThePhoneRange) {
  // The shape is lower-case "tavik-" and one to twelve digits, with leading zeros allowed. The
  // phone range ends at 899999999999, so the next id, 900000000000, keeps its shape but is no
  // phone session.
  const IdCase cases[] = {
      {"tavik-0", true, true},
      {"tavik-000000000001", true, true},
      {"tavik-899999999999", true, true},
      {"tavik-900000000000", true, false},
      {"tavik-999999999999", true, false},
      {"tavik-", false, false},
      {"tavik-1234567890123", false, false},
      {"TAVIK-1", false, false},
      {"tavik-12a4", false, false},
      {"tavik--12", false, false},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(has_session_id_shape(c.id), c.shape) << c.id;
    EXPECT_EQ(is_session_id(c.id), c.phone) << c.id;
  }
}

TEST(InboxNames, AcceptOnlySafeRelativeNames) {
  const std::string sixty_four(64, 'a');
  // These names become paths below a session folder, so empty parts, a leading dot, ".." and a
  // leading slash are refused, as are backslash, colon, space and non-ASCII bytes. A single part
  // may have 64 characters and not 65.
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"transcript.json", true},
      {"chunks/mic-0001.wav", true},
      {sixty_four, true},
      {sixty_four + "a", false},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {".hidden", false},
      {"chunks/../x", false},
      {"a\\b", false},
      {"caf\xc3\xa9", false},
      {"a b", false},
      {"c:x", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_safe_relative_name(name), ok) << name;
}

TEST(InboxNames, DeviceFolderIsSixteenHexDigitsOfTheIdsDigest) {
  const std::string folder = device_inbox_folder(PHONE);
  EXPECT_EQ(folder, device_inbox_folder(PHONE));
  // The digest text has a 7-character prefix before its hex digits, so the folder is characters 7
  // to 22. Changing this cut would make existing folders of a phone unreachable under its id.
  EXPECT_EQ(folder, digest_of(PHONE).substr(7, 16));
  EXPECT_EQ(folder.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(folder, device_inbox_folder(OTHER_PHONE));
}

TEST(InboxNames, RecordTargetsAreTheProfileSetsAndPhoneSessionMeta) {
  const std::filesystem::path root = "/inbox";
  EXPECT_TRUE(inbox_record_path(root, PHONE, "profile", "contacts.json"));
  EXPECT_TRUE(inbox_record_path(root, PHONE, "tavik-5", "meta.json"));
  // Name and kind are checked as a pair: meta.json is valid only with a phone session id, and
  // tags.json is refused with one.
  EXPECT_FALSE(inbox_record_path(root, PHONE, "profile", "meta.json"));
  EXPECT_FALSE(inbox_record_path(root, PHONE, "tavik-5", "tags.json"));
  EXPECT_FALSE(inbox_record_path(root, PHONE, "tavik-900000000001", "meta.json"));
  EXPECT_FALSE(session_file_path(root, PHONE, "tavik-900000000001", "manifest.json"));
  EXPECT_EQ(*session_file_path(root, PHONE, "tavik-5", "chunks/0001.wav"),
            root / "sessions" / device_inbox_folder(PHONE) / "tavik-5" / "chunks" / "0001.wav");
  // The context is the file's path below the inbox root, without the root itself, so moving the
  // whole inbox leaves it unchanged while another phone, session or name changes it.
  EXPECT_EQ(session_file_context(PHONE, "tavik-5", "chunks/0001.wav"),
            "sessions/" + device_inbox_folder(PHONE) + "/tavik-5/chunks/0001.wav");
}

class InboxLayout : public InboxFixture {};

TEST_F(InboxLayout, TombstoneChecksTakeTheEveryDeviceFileThenTheDevicesOwn) {
  EXPECT_FALSE(is_tombstoned(root(), "tavik-5", PHONE));
  // A tombstone of one phone leaves the same session id of another phone alone, since two phones
  // may use the same number.
  put(tombstone_path(root(), "tavik-5", PHONE), "own");
  EXPECT_TRUE(is_tombstoned(root(), "tavik-5", PHONE));
  EXPECT_FALSE(is_tombstoned(root(), "tavik-5", OTHER_PHONE));
  EXPECT_EQ(read_tombstone(root(), "tavik-5", PHONE), "own");
  put(root() / "tombstones" / "tavik-5", "every");
  EXPECT_TRUE(is_tombstoned(root(), "tavik-5", OTHER_PHONE));
  EXPECT_EQ(read_tombstone(root(), "tavik-5", OTHER_PHONE), "every");
  // With both files present, the phone's own text is read before the one for every device.
  EXPECT_EQ(read_tombstone(root(), "tavik-5", PHONE), "own");
  // A wrong shape never counts, and a folder of a tombstone's name is none.
  put(root() / "tombstones" / "bogus", "x");
  EXPECT_FALSE(is_tombstoned(root(), "bogus", PHONE));
  // A tombstone must be a file, so a folder at the exact path does not mark tavik-6 as deleted.
  std::filesystem::create_directories(tombstone_path(root(), "tavik-6", PHONE));
  EXPECT_FALSE(is_tombstoned(root(), "tavik-6", PHONE));
}

TEST_F(InboxLayout, RemovingADeviceInboxKeepsRefusalsMarkersAndTombstones) {
  EXPECT_TRUE(remove_device_inbox(root(), PHONE));  // nothing there yet
  const std::string dev16 = device_inbox_folder(PHONE);
  // The same file is put under five folders so that only the folder decides its fate. The phone's
  // folder name follows from its id, so the refusals and import markers kept here are still found
  // if that phone returns.
  for (const char* top : {"sessions", "claims", "records", "refused", "imported"}) {
    put(root() / top / dev16 / "tavik-1.json", "{}");
  }
  put(tombstone_path(root(), "tavik-1", PHONE), "{}");
  ASSERT_TRUE(remove_device_inbox(root(), PHONE));
  EXPECT_FALSE(exists_nofollow(root() / "sessions" / dev16));
  EXPECT_FALSE(exists_nofollow(root() / "claims" / dev16));
  EXPECT_FALSE(exists_nofollow(root() / "records" / dev16));
  EXPECT_TRUE(exists_nofollow(root() / "refused" / dev16 / "tavik-1.json"));
  EXPECT_TRUE(exists_nofollow(root() / "imported" / dev16 / "tavik-1.json"));
  EXPECT_TRUE(exists_nofollow(tombstone_path(root(), "tavik-1", PHONE)));
}

// The removal must fail with BadName instead of deleting through the link, which would take files
// outside the inbox.
TEST_F(InboxLayout, ADeviceFolderThatIsALinkIsNeverFollowedByARemoval) {
  put(outside() / "keep.txt", "outside");
  std::filesystem::create_directories(root() / "sessions");
  std::filesystem::create_directory_symlink(outside(), root() / "sessions" / device_inbox_folder(PHONE));
  EXPECT_EQ(remove_device_inbox(root(), PHONE), std::unexpected(InboxError::BadName));
  EXPECT_EQ(slurp(outside() / "keep.txt"), "outside");
}

TEST_F(InboxLayout, PathRemovalsAndMovesReportTheirPlaces) {
  EXPECT_TRUE(remove_path_if_present(root() / "missing"));
  put(root() / "profile" / "a.json", "{}");
  put(root() / "meta" / "b.json", "{}");
  // These two folders lie directly under the root, whereas records are now kept below "records".
  ASSERT_TRUE(drop_legacy_record_folders(root()));
  EXPECT_FALSE(exists_nofollow(root() / "profile"));
  EXPECT_FALSE(exists_nofollow(root() / "meta"));

  put(root() / "from.json", "x");
  // The missing parents "deep" and "er" are created by the move itself.
  ASSERT_TRUE(move_into_place(root() / "from.json", root() / "deep" / "er" / "to.json"));
  EXPECT_EQ(slurp(root() / "deep" / "er" / "to.json"), "x");
  // The first move took from.json away, so this one has no source. The error must begin with the
  // source path, and the reason after it is left open.
  const auto failed = move_into_place(root() / "from.json", root() / "to.json");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("move " + (root() / "from.json").string() + ": ")) << failed.error();
}

TEST_F(InboxLayout, SessionMarkerListingsKeepShapedJsonFilesOnly) {
  put(root() / "imported" / "tavik-3.json", "{}");
  put(root() / "imported" / "tavik-900000000003.json", "{}");
  put(root() / "imported" / "notes.json", "{}");
  std::filesystem::create_directories(root() / "imported" / "tavik-4.json");
  auto markers = list_session_markers(root() / "imported");
  // Sorted first because the order of a folder listing is not something to rely on.
  std::sort(markers.begin(), markers.end());
  ASSERT_EQ(markers.size(), 2U);
  EXPECT_EQ(markers[0].first, "tavik-3");
  EXPECT_EQ(markers[1].first, "tavik-900000000003");
}

}  // namespace
}  // namespace tavik::sync::test
