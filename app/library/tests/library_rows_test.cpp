/*
 * Turns session folders written to a temporary profile into library rows and compares them with
 * what the folders hold. Tests write fixture sessions or raw manifests through LibraryProfile,
 * list them with rows_of and pick single rows with find_row, while the two parameterised suites
 * feed in manifest texts and folder names one by one. The listing cache and the held content keys
 * are shared state that outlives a single call. A test that edits a folder after a listing
 * therefore calls notify_library_changed to see the edit, and a test that locks the vault unlocks
 * it before it lists again.
 */
#include "tavik/library/library_rows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "library_test_support.h"
#include "tavik/library/session_folders.h"
#include "tavik/vault/content_key_files.h"

namespace tavik::library {
namespace {

using test::LibraryProfile;
using test::write_text;

// A failed listing is recorded with its error text and then becomes an empty list, so a caller
// checks the size or uses at() before it reads a row. EXPECT is used because ASSERT returns
// without a value, which a function returning a vector does not allow.
std::vector<LibraryRow> rows_of(const LibraryProfile& profile) {
  auto rows = list_session_rows(profile.state());
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : display_app_error(rows.error()));
  return rows.value_or(std::vector<LibraryRow>{});
}

// The pointer leads into the caller's vector and is good only as long as that vector lives, so
// pass a named vector and not the result of a call. No match gives nullptr.
const LibraryRow* find_row(const std::vector<LibraryRow>& rows, std::string_view id) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const LibraryRow& r) { return r.session_id == id; });
  return it == rows.end() ? nullptr : &*it;
}

// A plain manifest needs no content key to be read, yet the whole listing is refused with
// VaultLocked. Once unlock puts the key back the same folder is listed, so the refusal itself must
// not have been cached.
TEST(LibraryRowsTest, TheVaultMustBeOpenEvenForPlainSessions) {
  LibraryProfile profile;
  profile.write(test::plain_session("tavik-100", 100));
  profile.lock();
  const auto rows = list_session_rows(profile.state());
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), foundation::AppErrorKind::VaultLocked);
  profile.unlock();
  EXPECT_EQ(rows_of(profile).size(), 1u);
}

TEST(LibraryRowsTest, NoSessionsFolderIsAnEmptyList) {
  LibraryProfile profile;
  // Takes away the root itself and not just its contents: a root that does not exist has to give
  // zero rows and not an error, which rows_of would record as a failure.
  std::filesystem::remove_all(profile.sessions());
  EXPECT_TRUE(rows_of(profile).empty());
}

// One manifest text and the row expected from it. The last two fields are compared only when
// listed is true; their defaults stand for a row without a known duration and without a calendar.
struct ViewCase {
  std::string name;
  std::string manifest;
  bool listed;
  std::optional<std::uint64_t> duration_seconds = std::nullopt;
  bool has_calendar = false;
};

class ManifestViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ManifestViewTest, ListsOrSkipsTheFolder) {
  const ViewCase& c = GetParam();
  LibraryProfile profile;
  // Written as raw text because several cases are no valid manifest and a fixture could not
  // express them. The folder is tavik-5 while the manifests name the session "s", so a listed case
  // also shows that the two need not match.
  write_text(profile.folder("tavik-5") / "manifest.json", c.manifest);
  const auto rows = rows_of(profile);
  // Has to be fatal, since the checks below read rows[0], which does not exist in an empty list.
  ASSERT_EQ(rows.size(), c.listed ? 1u : 0u);
  if (!c.listed) return;
  EXPECT_EQ(rows[0].duration_seconds, c.duration_seconds);
  EXPECT_EQ(rows[0].calendar.has_value(), c.has_calendar);
  EXPECT_FALSE(rows[0].locked);
}

// Carries no braces, so that a case can append more keys before it closes the object.
const std::string HEAD = R"("session_id":"s","created_at_unix_seconds":5)";

// Durations are rounded up per chunk and then added: 0.2 and 0.2 give 1 + 1 = 2, and the array
// rows 12.5 and 2.5 give 13 + 3 = 16. An index seen before is not added again, so 30 stays 30 and
// the 99 is ignored, while chunks without an index add up, 3 + 4 = 7. A total of zero is reported
// as no duration. A repeated key, trailing text or a text duration drops the whole folder, but a
// calendar that lacks its planned start costs the row only its calendar.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestViewTest,
    ::testing::Values(
        ViewCase{"NoTitle", "{" + HEAD + "}", true}, ViewCase{"NoSessionId", R"({"created_at_unix_seconds":5})", false},
        ViewCase{"FractionalCreationTime", R"({"session_id":"s","created_at_unix_seconds":5.5})", false},
        ViewCase{"DuplicateKey", "{" + HEAD + R"(,"title":"a","title":"b"})", false},
        ViewCase{"TrailingText", "{" + HEAD + "} x", false},
        ViewCase{"NullTagList", "{" + HEAD + R"(,"tag_ids":null})", false},
        ViewCase{"NullInterrupted", "{" + HEAD + R"(,"interrupted":null})", false},
        ViewCase{"TwoFractionalChunksRoundUpEach",
                 "{" + HEAD + R"(,"chunks":[{"index":1,"duration_seconds":0.2},{"index":2,"duration_seconds":0.2}]})",
                 true, 2},
        ViewCase{"RepeatedIndexCountsOnce",
                 "{" + HEAD + R"(,"chunks":[{"index":1,"duration_seconds":30},{"index":1,"duration_seconds":99}]})",
                 true, 30},
        ViewCase{"ChunkWithoutIndexAlwaysCounts",
                 "{" + HEAD + R"(,"chunks":[{"duration_seconds":3},{"duration_seconds":4,"other":1}]})", true, 7},
        ViewCase{"NegativeAndNullDurationsCountZero",
                 "{" + HEAD + R"(,"chunks":[{"index":1,"duration_seconds":-4},{"index":2,"duration_seconds":null}]})",
                 true},
        ViewCase{"DuplicateChunkKey", "{" + HEAD + R"(,"chunks":[{"index":1,"index":2}]})", false},
        // The manifest's chunk rows are read as every partial manifest read reads them.
        ViewCase{"ChunkRowsInTheArrayForm", "{" + HEAD + R"(,"chunks":[[12.5,4],[2.5]]})", true, 16},
        ViewCase{"ChunkDurationAsText", "{" + HEAD + R"(,"chunks":[{"duration_seconds":"300"}]})", false},
        ViewCase{"NoChunks", "{" + HEAD + R"(,"chunks":[]})", true},
        ViewCase{"CalendarWithoutPlannedStart",
                 "{" + HEAD + R"(,"calendar":{"provider":"g","event_id":"e","planned_end_unix_seconds":9}})", true},
        ViewCase{"NullCalendar", "{" + HEAD + R"(,"calendar":null})", true},
        ViewCase{
            "CalendarLink",
            "{" + HEAD +
                R"(,"calendar":{"provider":"g","event_id":"e","planned_start_unix_seconds":1,"planned_end_unix_seconds":9,"x":1}})",
            true, std::nullopt, true}),
    [](const auto& info) { return info.param.name; });

// Three sessions share the time 50 and only tavik-b, at 70, is newer. A sort that is not stable
// could shuffle the three that tie.
TEST(LibraryRowsTest, RowsAreNewestFirstAndEqualTimesKeepTheFolderOrder) {
  LibraryProfile profile;
  profile.write(test::plain_session("tavik-a", 50));
  profile.write(test::plain_session("tavik-b", 70));
  profile.write(test::plain_session("tavik-c", 50));
  profile.write(test::plain_session("tavik-d", 50));
  const auto rows = rows_of(profile);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].session_id, "tavik-b");
  std::vector<std::string> listed;
  // A directory hands out its entries in no fixed order, so the expected order of the ties is read
  // from list_session_folders and not written out as a, c, d. tavik-b is left out because its time
  // alone puts it first.
  const auto folders = list_session_folders(profile.sessions());
  for (const auto& folder : *folders) {
    if (folder.filename() != "tavik-b") listed.push_back(folder.filename().string());
  }
  EXPECT_EQ((std::vector<std::string>{rows[1].session_id, rows[2].session_id, rows[3].session_id}), listed);
}

// The reply is compared as one exact string, so a change in key order or spacing fails here. The
// manifest lists its keys in another order on purpose of that check: the reply's order must come
// from the row. The 61.5 second chunk becomes 62, and the two files written beside the manifest
// set has_transcript and has_summary while has_dedup stays false.
TEST(LibraryRowsTest, TheReplyKeepsTheRowKeysInOrderAndLeavesTheCalendarOut) {
  LibraryProfile profile;
  write_text(profile.folder("tavik-7") / "manifest.json",
             R"({"session_id":"tavik-7","created_at_unix_seconds":7,"title":"T","tag_ids":["a"],"recording_kind":"call",
                 "calendar":{"provider":"g","event_id":"e","planned_start_unix_seconds":1,"planned_end_unix_seconds":2},
                 "chunks":[{"index":1,"duration_seconds":61.5}],"finalized_at_unix_seconds":9})");
  write_text(profile.folder("tavik-7") / "summary.md", "# S");
  write_text(profile.folder("tavik-7") / "transcript.json", "{}");
  const auto reply = list_sessions_command(profile.state());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(
      *reply,
      R"([{"session_id":"tavik-7","created_at_unix_seconds":7,"finalized_at_unix_seconds":9,)"
      R"("duration_seconds":62,"title":"T","tag_ids":["a"],"has_transcript":true,"has_dedup":false,)"
      R"("has_summary":true,"interrupted":false,"recording_kind":"call","locked":false,"waiting_for_key":false}])");
}

// A folder name and the time it gives; nullopt means the name carries no date that may be used.
struct NameCase {
  std::string name;
  std::optional<std::int64_t> seconds;
};

class FolderNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FolderNameTest, GivesTheCreationTimeOfKnownShapesOnly) {
  EXPECT_EQ(created_at_from_folder_name(GetParam().name), GetParam().seconds) << GetParam().name;
}

// The number after an import's time is accepted from 2 to 1000, so 2 and 1000 give the time while
// 1 and 1001 make the whole name unknown. A sign, a capital in the middle word or no digits at all
// is refused too, and a name outside the tavik- shapes gives nothing even when it ends in digits,
// as standup-2024 does.
INSTANTIATE_TEST_SUITE_P(Cases, FolderNameTest,
                         ::testing::Values(NameCase{"tavik-1700000000", 1700000000},
                                           NameCase{"tavik-note-1700000001", 1700000001},
                                           NameCase{"tavik-import-1700000002-2", 1700000002},
                                           NameCase{"tavik-import-1700000003-1000", 1700000003},
                                           NameCase{"tavik-import-1700000004-1001", std::nullopt},
                                           NameCase{"tavik-import-1700000004-1", std::nullopt},
                                           NameCase{"tavik-+17", std::nullopt}, NameCase{"tavik-Note-5", std::nullopt},
                                           NameCase{"standup-2024", std::nullopt},
                                           NameCase{"0b8f6a2e-1c4d-4e1a-9f3b-2d7c5e8a9b1c", std::nullopt},
                                           NameCase{"0b8f6a2e-1c4d-4e1a-9f3b-2d7c5e8a9123", std::nullopt},
                                           NameCase{"tavik-", std::nullopt}));

// A locked folder's date must never be whatever follows its last "-": an
// import suffix, a year in a name or the last group of a UUID.
TEST(LibraryRowsTest, ALockedRowTakesItsDateFromTheNameShapeElseFromKeyJson) {
  LibraryProfile profile;
  // Writes a session sealed to a key the profile does not hold. Its real creation time is 1, which
  // differs from the dates expected below, so a row that somehow took its date from the manifest
  // would be noticed.
  const auto foreign = [&](std::string id) {
    auto session = test::plain_session(std::move(id), 1);
    session.storage = testing::Storage::Foreign;
    profile.write(session);
  };
  foreign("tavik-import-1700000123-2");
  foreign("standup-2024");
  foreign("0b8f6a2e-1c4d-4e1a-9f3b-2d7c5e8a9123");
  foreign("tavik-1700000999");
  // key.json's time: set a known one.
  for (const char* id : {"standup-2024", "0b8f6a2e-1c4d-4e1a-9f3b-2d7c5e8a9123"}) {
    const auto key = profile.folder(id) / "key.json";
    // The second entry is the modification time. Its 700 extra nanoseconds must be dropped, as the
    // row is expected to show 1650000000 in whole seconds.
    const struct timespec times[2] = {{1650000000, 0}, {1650000000, 700}};
    ASSERT_EQ(::utimensat(AT_FDCWD, key.c_str(), times, 0), 0);
  }
  auto no_key = test::plain_session("team-sync-42", 1);
  no_key.storage = testing::Storage::Foreign;
  profile.write(no_key);
  std::filesystem::remove(profile.folder("team-sync-42") / "key.json");
  // Without key.json the sealed manifest does not open for a reason other
  // than a missing key: the folder is skipped, not listed.
  const auto rows = rows_of(profile);

  // An ASSERT inside the lambda leaves only the lambda, so one absent row does not stop the checks
  // of the others. Apart from its date, a locked row must give away nothing of the session: no
  // title, duration, tags or transcript flag.
  const auto expect_locked = [&](std::string_view id, std::int64_t created) {
    const LibraryRow* row = find_row(rows, id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_TRUE(row->locked);
    EXPECT_EQ(row->created_at_unix_seconds, created) << id;
    EXPECT_EQ(row->title, std::nullopt);
    EXPECT_EQ(row->duration_seconds, std::nullopt);
    EXPECT_TRUE(row->tag_ids.empty());
    EXPECT_FALSE(row->has_transcript);
  };
  // The date is the 1700000123 in the name and not the import suffix 2, while the names without a
  // known shape fall back to the time set on key.json.
  expect_locked("tavik-import-1700000123-2", 1700000123);
  expect_locked("standup-2024", 1650000000);
  expect_locked("0b8f6a2e-1c4d-4e1a-9f3b-2d7c5e8a9123", 1650000000);
  expect_locked("tavik-1700000999", 1700000999);
  EXPECT_EQ(find_row(rows, "team-sync-42"), nullptr);

  // Built directly because the listing skips this folder. Neither source gives a date, as 42 is
  // not a known name shape and key.json is gone, so the time is 0.
  const LibraryRow row = locked_session_row(profile.folder("team-sync-42"), false);
  EXPECT_EQ(row.created_at_unix_seconds, 0);
  EXPECT_TRUE(row.locked);
}

TEST(LibraryRowsTest, AGeneratedLibraryListsSealedAndPlainSessionsAndLocksForeignOnes) {
  LibraryProfile profile;
  const auto library =
      testing::generate_library(profile.path(), {.sessions = 12, .sealed_every = 2, .foreign_every = 5});
  const auto rows = rows_of(profile);
  ASSERT_EQ(rows.size(), 12u);
  // Starts at 1 to compare a row with the one before it; equal times are allowed.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GE(rows[i - 1].created_at_unix_seconds, rows[i].created_at_unix_seconds);
  }
  for (const auto& session : library.sessions) {
    const LibraryRow* row = find_row(rows, session.session_id);
    ASSERT_NE(row, nullptr) << session.session_id;
    EXPECT_EQ(row->created_at_unix_seconds, session.created_at_unix_seconds);
    // A foreign session has no readable content, so the comparisons with title, tags and duration
    // further down are skipped for it.
    if (session.storage == testing::Storage::Foreign) {
      EXPECT_TRUE(row->locked);
      // No content-key record names the foreign key: it may still arrive.
      EXPECT_TRUE(row->waiting_for_key);
      continue;
    }
    EXPECT_FALSE(row->locked) << session.session_id;
    EXPECT_EQ(row->title, session.title);
    EXPECT_EQ(row->tag_ids, session.tag_ids);
    EXPECT_TRUE(row->has_transcript);
    EXPECT_EQ(row->has_summary, session.summary_md.has_value());
    EXPECT_EQ(row->duration_seconds, 120u);
  }
}

// A locked row waits for its key only while that key may still arrive. The same folder is listed
// twice, before and after the key's record is marked as tried, and only the waiting flag changes.
TEST(LibraryRowsTest, AFolderSealedToATriedKeyIsNotWaiting) {
  LibraryProfile profile;
  const sealfile::ContentKeyPair other = sealfile::generate_content_key_pair();
  auto session = test::plain_session("tavik-300", 300);
  session.storage = testing::Storage::Foreign;
  session.foreign_content_key = other.public_key;
  profile.write(session);
  EXPECT_TRUE(rows_of(profile).at(0).waiting_for_key);

  // The other key's record is here and was already tried: nothing to wait for.
  const auto slot = sealfile::content_key_slot_for_public(profile.path(), other.public_key);
  // The record is written before its stamp is taken, so the stamp noted as tried is that of the
  // slot as the next listing finds it.
  write_text(sealfile::content_key_path(slot, "vault.json"), "{}");
  vault::record_tried_stamp(profile.path(), vault::content_key_stamp(slot));
  // Nothing in the sessions folder has changed, so without the notice the row cached by the first
  // listing, still waiting, could be served again.
  notify_library_changed();
  const auto rows = rows_of(profile);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].locked);
  EXPECT_FALSE(rows[0].waiting_for_key);
  // The tried stamps are not tied to this profile, so they are cleared for the tests that follow.
  vault::reset_tried_content_keys_for_tests();
}

TEST(LibraryRowsTest, ASealedManifestThatDoesNotAuthenticateIsALockedRow) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-400", 400);
  session.storage = testing::Storage::Sealed;
  profile.write(session);
  const auto path = profile.folder("tavik-400") / "manifest.json";
  std::string bytes = test::read_text(path);
  // XOR with a value other than zero is sure to change the byte, and the file keeps its length, so
  // it is the authentication that fails and not the size.
  bytes[bytes.size() - 5] ^= 0x55;
  write_text(path, bytes);
  const auto rows = rows_of(profile);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].locked);
  // The damaged manifest cannot supply the time, so 400 comes from the folder name.
  EXPECT_EQ(rows[0].created_at_unix_seconds, 400);
  // Every key the profile lists is held (it lists none), so it counts as waiting.
  EXPECT_TRUE(rows[0].waiting_for_key);
}

TEST(LibraryRowsTest, TheCacheServesChangesInsideAFolderOnlyAfterANotice) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-500", 500);
  session.title = "Before";
  profile.write(session);
  EXPECT_EQ(rows_of(profile).at(0).title, "Before");

  session.title = "After";
  profile.write(session);  // rewrites manifest.json inside the folder
  // The rewrite left the root's own last-write time alone, so the cached title is still served.
  // Expecting the old title is deliberate: it shows that edits inside a folder need a notice.
  EXPECT_EQ(rows_of(profile).at(0).title, "Before");
  notify_library_changed();
  EXPECT_EQ(rows_of(profile).at(0).title, "After");
}

TEST(LibraryRowsTest, AFolderAddedToTheRootIsListedWithoutANotice) {
  LibraryProfile profile;
  profile.write(test::plain_session("tavik-600", 600));
  ASSERT_EQ(rows_of(profile).size(), 1u);
  // The root's last-write time must move even within one clock tick.
  struct stat before {};
  ASSERT_EQ(::stat(profile.sessions().c_str(), &before), 0);
  profile.write(test::plain_session("tavik-601", 601));
  // Set after the write, because creating the folder moves the time itself. One whole second past
  // the earlier value is later whatever its fraction was: 10.9 becomes 11.0. UTIME_OMIT leaves the
  // access time as it is.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, profile.sessions().c_str(), times, 0), 0);
  EXPECT_EQ(rows_of(profile).size(), 2u);
}

// Listings racing with edits and notices: once the last edit is noticed,
// no older listing can leave its rows in the cache.
TEST(LibraryRowsTest, AListingThatRacesANoticeNeverKeepsOlderRows) {
  LibraryProfile profile;
  for (int i = 0; i < 8; ++i) profile.write(test::plain_session("tavik-" + std::to_string(700 + i), 700 + i));
  std::atomic<bool> stop{false};
  // Lists without pause so that some listings start before an edit and end after its notice. What
  // they return is not checked here; only what they leave in the cache matters.
  std::thread lister([&] {
    while (!stop.load()) (void)list_session_rows(profile.state());
  });
  auto session = test::plain_session("tavik-703", 703);
  for (int round = 0; round < 40; ++round) {
    session.title = "round " + std::to_string(round);
    // The edit comes before its notice. The other way round, a listing could cache the old title
    // after the notice and nothing would clear it.
    profile.write(session);
    notify_library_changed();
  }
  stop.store(true);
  // The thread has to end before the last listing, and before profile, which it uses by reference,
  // is destroyed. The final rows may come from the cache, where a stale title would show; 40
  // rounds counted from 0 end with "round 39".
  lister.join();
  const auto rows = rows_of(profile);
  EXPECT_EQ(find_row(rows, "tavik-703")->title, "round 39");
}

}  // namespace
}  // namespace tavik::library
