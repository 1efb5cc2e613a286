/*
 * Checks how library sessions are tied to the phone sessions they came from. The tie is the
 * origin_device and origin_session pair in a library manifest; the origin map is built from those
 * manifests and turns a phone's session id into the library's. Around it, the tests cover parsing
 * and minting ids, removing import folders left unfinished, clearing the record of an import, and
 * handing a session to a phone that was paired again. Markers under root() and folders under
 * sessions() have to agree, so several tests look at both.
 */
#include "tavik/sync/import/library_links.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>

#include "phone_import_fixture.h"
#include "tavik/sync/import/phone_session_import.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

TEST(SessionIds, ThePrefixAndOneToTwelveDigits) {
  // The upper bound of twelve digits is tested from both sides: twelve nines parse, thirteen
  // digits do not. A sign, a trailing letter or a capital in the prefix also rules the text out.
  EXPECT_EQ(parse_session_id("tavik-1"), 1U);
  EXPECT_EQ(parse_session_id("tavik-999999999999"), 999999999999U);
  for (const char* bad : {"tavik-", "tavik-1234567890123", "tavik-12a", "tavik-+1", "Tavik-1", "TAVIK-1"}) {
    EXPECT_EQ(parse_session_id(bad), std::nullopt) << bad;
  }
}

class LibraryLinks : public PhoneImportFixture {
 protected:
  // Sets the last-write time of the tree's every entry to `ago` seconds back.
  static void age_tree(const fs::path& folder, std::int64_t ago) {
    // Nested entries need the same age as the folder itself, since a single newer one counts as
    // activity.
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(ago);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) fs::last_write_time(entry.path(), when);
    fs::last_write_time(folder, when);
  }
};

TEST_F(LibraryLinks, StagingFoldersLeftBehindGoOnlyAfterAnHourOfQuiet) {
  put(sessions() / ".tavik-17000.importing" / "chunks" / "0001" / "mic.wav", "x");
  put(sessions() / ".importing" / "f", "x");  // 10 bytes: no id between
  put(sessions() / ".a.importing" / "f", "x");
  put(sessions() / "tavik-5" / "manifest.json", "{}");
  // 59 minutes is 3540 seconds, just under the limit of 3600. The two folders below are well past
  // it, so .importing stays because of its name, not its age.
  age_tree(sessions() / ".tavik-17000.importing", 59 * 60);
  age_tree(sessions() / ".importing", 2 * 3600);
  age_tree(sessions() / ".a.importing", 2 * 3600);
  EXPECT_EQ(remove_cut_short_imports(sessions(), 3600), 1U);  // ".a.importing": 12 bytes, quiet for long
  EXPECT_FALSE(exists_nofollow(sessions() / ".a.importing"));
  EXPECT_TRUE(exists_nofollow(sessions() / ".tavik-17000.importing"));

  age_tree(sessions() / ".tavik-17000.importing", 61 * 60);
  // One newer file deep inside keeps the whole folder.
  put(sessions() / ".tavik-17000.importing" / "chunks" / "0001" / "late.wav", "x");
  // The top folder still looks 61 minutes old, so the pass has to search the whole tree for the
  // newest entry before deleting.
  EXPECT_EQ(remove_cut_short_imports(sessions(), 3600), 0U);
  age_tree(sessions() / ".tavik-17000.importing", 61 * 60);
  EXPECT_EQ(remove_cut_short_imports(sessions(), 3600), 1U);
  EXPECT_FALSE(exists_nofollow(sessions() / ".tavik-17000.importing"));
  EXPECT_TRUE(exists_nofollow(sessions() / ".importing"));
  EXPECT_TRUE(exists_nofollow(sessions() / "tavik-5"));
  EXPECT_TRUE(logged("sync: removed an import cut short: .tavik-17000.importing"));
}

TEST_F(LibraryLinks, AStagingFolderIsNoLibrarySessionOfTheOriginMap) {
  // The name contains an id in the minted range and the manifest has a valid origin, so only the
  // dot and the suffix keep it out of the map.
  library_session(".tavik-900000000000.importing", PHONE, "tavik-17000");
  library_session("tavik-900000000001", PHONE, "tavik-18000");
  const OriginMap map = origin_session_map(sessions());
  // With no entry in the map, the lookup hands back the phone's own id unchanged.
  EXPECT_EQ(nested_map_get(map, PHONE, "tavik-17000"), "tavik-17000");
  EXPECT_EQ(nested_map_get(map, PHONE, "tavik-18000"), "tavik-900000000001");
}

TEST_F(LibraryLinks, TheOriginMapTakesMintedFoldersWhoseTwoOriginsAreText) {
  const struct {
    const char* folder;
    std::string manifest;
  } folders[] = {
      {"tavik-900000000001", R"({"origin_device":"phone-7f3a","origin_session":"tavik-18000"})"},
      {"tavik-999999999999", R"({"origin_device":"","origin_session":""})"},
      // Below the minted range, or no session id at all: not in the map.
      {"tavik-899999999999", R"({"origin_device":"phone-7f3a","origin_session":"tavik-19000"})"},
      {"tavik-17000", R"({"origin_device":"phone-7f3a","origin_session":"tavik-20000"})"},
      {"2f0c9a52-5b55-4d7c-a7a5-0f0e1d2c3b4a", R"({"origin_device":"phone-7f3a","origin_session":"tavik-21000"})"},
      // A minted folder whose origin_session is not text contributes nothing.
      {"tavik-900000000002", R"({"origin_device":"phone-7f3a","origin_session":22000})"},
      {"tavik-900000000003", R"({"origin_device":"phone-7f3a"})"},
      {"tavik-900000000004", R"({"origin_device":7,"origin_session":"tavik-23000"})"},
      {"tavik-900000000005", R"(["origin_device","origin_session"])"},
  };
  for (const auto& f : folders) put(sessions() / f.folder / "manifest.json", f.manifest);
  const OriginMap map = origin_session_map(sessions());
  // Two of the nine folders count. Empty text is still text, so the second folder is entered under
  // an empty device and an empty session, while a missing field or a number is not entered.
  EXPECT_EQ(map, (OriginMap{{"", {{"", "tavik-999999999999"}}}, {"phone-7f3a", {{"tavik-18000", "tavik-900000000001"}}}}));
  // Everything else is reached through the fallback to the phone's own id.
  EXPECT_EQ(nested_map_get(map, PHONE, "tavik-20000"), "tavik-20000");
  EXPECT_EQ(nested_map_get(map, PHONE, "tavik-900000000003"), "tavik-900000000003");
}

TEST_F(LibraryLinks, ClearingAnImportRecordDeletesOnlyThisDevicesFolder) {
  library_session("tavik-17000", PHONE);
  library_session("tavik-18000", OTHER_PHONE);
  // Both markers sit under PHONE, but the library session tavik-18000 came from the other phone.
  for (const char* id : {"tavik-17000", "tavik-18000"}) {
    ASSERT_TRUE(write_imported_marker(root(), PHONE, id, {{"audio", "sha256:a"}}));
  }
  EXPECT_TRUE(clear_import_record(root(), sessions(), PHONE, "tavik-17000"));
  EXPECT_FALSE(exists_nofollow(library("tavik-17000")));
  // The result tells whether a library folder was deleted. The marker goes in either case, as the
  // last two checks show, so the phone's session no longer counts as imported.
  EXPECT_FALSE(clear_import_record(root(), sessions(), PHONE, "tavik-18000"));
  EXPECT_TRUE(exists_nofollow(library("tavik-18000")));
  EXPECT_FALSE(read_imported_marker(root(), PHONE, "tavik-17000"));
  EXPECT_FALSE(read_imported_marker(root(), PHONE, "tavik-18000"));
}

TEST_F(LibraryLinks, APhonePairedAgainTakesOverTheSessionWithTheSameAudio) {
  stage(two_chunk_session(), false, OTHER_PHONE);
  ASSERT_EQ(import_phone_session(view("tavik-17000", OTHER_PHONE), sessions()), "tavik-17000");
  // Keeps a copy of the record as the import wrote it, to compare with both phones' records after
  // the handover.
  const auto old_record = *read_imported_marker(root(), OTHER_PHONE, "tavik-17000");
  const std::string audio = old_record.at("audio");

  std::string upper = audio;
  // The same hash in capitals must not match: the comparison is exact. The lambda takes an
  // unsigned char because toupper is undefined for negative values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_FALSE(rehome_imported_session(root(), sessions(), origin_session_map(sessions()), PHONE, "tavik-17000", upper));
  EXPECT_EQ(manifest_text("tavik-17000", "origin_device"), OTHER_PHONE);

  // The origin map is built anew for each call, since a handover changes the manifest it was read
  // from.
  EXPECT_TRUE(rehome_imported_session(root(), sessions(), origin_session_map(sessions()), PHONE, "tavik-17000", audio));
  EXPECT_EQ(manifest_text("tavik-17000", "origin_device"), PHONE);
  EXPECT_EQ(nested_map_get(origin_session_map(sessions()), PHONE, "tavik-17000"), "tavik-17000");
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-17000"), old_record);
  // The record is copied, not moved: the earlier phone keeps its own.
  EXPECT_EQ(read_imported_marker(root(), OTHER_PHONE, "tavik-17000"), old_record);
  // Once this device holds a record of it, nothing moves again.
  EXPECT_FALSE(rehome_imported_session(root(), sessions(), origin_session_map(sessions()), PHONE, "tavik-17000", audio));
}

TEST_F(LibraryLinks, TheFirstFreeMintedIdSkipsAnythingAtItsPath) {
  EXPECT_EQ(new_library_session_id(sessions()), "tavik-900000000000");
  // The link's target does not exist, so a test that follows links would call this id free. The
  // path itself is taken, and so is the next one, held by a plain file.
  fs::create_directory_symlink(outside() / "gone", sessions() / "tavik-900000000000");  // dangling
  put(sessions() / "tavik-900000000001", "a file");
  EXPECT_EQ(new_library_session_id(sessions()), "tavik-900000000002");
}

}  // namespace
}  // namespace tavik::sync::test
