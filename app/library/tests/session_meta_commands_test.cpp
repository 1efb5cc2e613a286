/*
 * Drives the commands that read and edit a session's title, tags, attendees and date, and checks
 * where an edit lands. meta.json keeps the title and tag memberships with their update state,
 * while manifest.json carries the resulting values. The fixture writes one session, tavik-1,
 * before a test body runs, and its accessors call the readers anew, so assertions see what was
 * stored. Several tests also check that an edit without effect writes nothing, and the last one
 * edits while a second thread changes the same manifest.
 */
#include "tavik/library/session_meta_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "library_test_support.h"
#include "tavik/json/json.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/tag_store.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::library {
namespace {

using test::LibraryProfile;
using test::write_text;

// Builds a minimal manifest in which only the schema number varies, so a refusal can come from
// nothing else. Its session_id is "s" whatever folder it is put in; the commands still have to
// find the session by the folder's name.
std::string manifest_with_schema(std::uint32_t schema) {
  return R"({"schema_version":)" + std::to_string(schema) +
         R"(,"session_id":"s","created_at_unix_seconds":1700000000,"sample_rate":16000,"channels":1,"chunks":[]})";
}

class SessionMetaCommandsTest : public ::testing::Test {
 protected:
  SessionMetaCommandsTest() {
    auto session = test::plain_session("tavik-1", 1700000000);
    session.title = "Original";
    profile.write(session);
  }
  std::filesystem::path folder() const { return profile.folder("tavik-1"); }
  // Dereferences the result unchecked, so a test may call this only while tavik-1's manifest is
  // readable.
  recording::SessionManifest manifest() const { return *read_manifest_in_folder(folder()); }
  recording::SessionMeta meta() const { return session_store::read_session_meta(folder()); }
  std::expected<void, foundation::AppError> update(SessionMetaUpdate request) {
    // An empty id stands for tavik-1, which lets tests name just the fields they change. The
    // request is a copy, so the caller's object keeps its empty id.
    request.session_id = request.session_id.empty() ? "tavik-1" : request.session_id;
    return session_meta_update(profile.state(), request);
  }
  LibraryProfile profile;
};

TEST_F(SessionMetaCommandsTest, TheReplyReadsTheManifestAndWhichFilesAreThere) {
  // The Markdown summary alone leaves has_summary false; the flag turns true further down, once
  // summary.json is there.
  write_text(folder() / "summary.md", "# only the Markdown summary");
  auto reply = session_meta_get(profile.state(), "tavik-1");
  ASSERT_TRUE(reply.has_value()) << display_app_error(reply.error());
  // Comparing the whole text pins the key order and the empty forms: [] for no tags or attendees,
  // null for no recording kind.
  EXPECT_EQ(*reply, R"({"session_id":"tavik-1","title":"Original","tag_ids":[],"attendees":[],"has_notes":false,)"
                    R"("has_summary":false,"recording_segments":0,"sent_integration_ids":[],"recording_kind":null})");
  write_text(folder() / "notes.md", "n");
  write_text(folder() / "summary.json", "{}");
  ASSERT_TRUE(session_store::update_manifest_at(folder(), [](recording::SessionManifest& m) {
                // Three segments begun one second apart must be reported as the count 3.
                for (int i = 0; i < 3; ++i) session_store::begin_recording_segment(m, 1700000000 + i);
                m.attendees = {{"Ana", recording::AttendeeRole::Self}};
              }).has_value());
  const auto value = json::parse(*session_meta_get(profile.state(), "tavik-1"));
  EXPECT_TRUE(value->find("has_notes")->as_bool());
  EXPECT_TRUE(value->find("has_summary")->as_bool());
  EXPECT_EQ(value->find("recording_segments")->as_u64(), 3u);
  EXPECT_EQ(json::write(*value->find("attendees")).value(), R"([{"display_name":"Ana","role":"self"}])");
}

TEST_F(SessionMetaCommandsTest, ALockedSessionIsVaultLocked) {
  auto sealed = test::plain_session("tavik-2", 2);
  sealed.storage = testing::Storage::Sealed;
  profile.write(sealed);
  // A session key still in the cache could open the session without the vault. Dropping it before
  // the lock leaves the locked vault as the thing that decides.
  sealfile::forget_cached_session_key(profile.folder("tavik-2"));
  profile.lock();
  EXPECT_EQ(session_meta_get(profile.state(), "tavik-2").error(), foundation::AppError::vault_locked());
  profile.unlock();
}

// A manifest older than schema 2 is refused for reading the meta and for
// every edit of it, title and tags included; schema 2 and later pass.
TEST_F(SessionMetaCommandsTest, AManifestBelowSchemaTwoIsRefusedForTheMetaAndEveryEdit) {
  write_text(profile.folder("tavik-old") / "manifest.json", manifest_with_schema(1));
  // The message names v4 as expected, but the rule tested here is a lower bound: schemas 2 and 7
  // both pass below.
  const auto unsupported =
      foundation::AppError::config("session tavik-old: manifest schema v1 unsupported (expected v4)");
  EXPECT_EQ(session_meta_get(profile.state(), "tavik-old").error(), unsupported);
  EXPECT_EQ(update({.session_id = "tavik-old", .title = std::optional<std::string>("Renamed")}).error(), unsupported);
  EXPECT_EQ(update({.session_id = "tavik-old", .tag_ids = std::vector<std::string>{"t1"}}).error(), unsupported);
  EXPECT_EQ(update({.session_id = "tavik-old", .attendees = std::vector<recording::Attendee>{}}).error(), unsupported);
  // The manifest had no title to begin with, so a title here would mean that the refused rename
  // was written after all. The read itself succeeds: the version limit belongs to the commands and
  // not to this reader.
  EXPECT_FALSE(read_manifest_in_folder(profile.folder("tavik-old"))->title.has_value());
  // 2 is the lowest schema accepted and 7 lies above the v4 that the message mentions. The second
  // round replaces the manifest in the same folder.
  for (std::uint32_t schema : {2u, 7u}) {
    write_text(profile.folder("tavik-new") / "manifest.json", manifest_with_schema(schema));
    EXPECT_TRUE(session_meta_get(profile.state(), "tavik-new").has_value());
    EXPECT_TRUE(update({.session_id = "tavik-new", .title = std::optional<std::string>("Renamed")}).has_value());
    EXPECT_TRUE(update({.session_id = "tavik-new", .attendees = std::vector<recording::Attendee>{}}).has_value());
  }
}

TEST_F(SessionMetaCommandsTest, DatesFrom2000UpToTwoDaysAheadAreAccepted) {
  const auto date = [&](std::int64_t seconds) { return update({.created_at_unix_seconds = seconds}); };
  // 946684800 is the start of the year 2000 in UTC and is itself allowed; one second earlier,
  // 946684799, is refused below.
  ASSERT_TRUE(date(946684800).has_value());
  EXPECT_EQ(manifest().created_at_unix_seconds, 946684800);
  const auto refused = date(946684799);
  EXPECT_EQ(refused.error(), foundation::AppError::config(
                                 "That date doesn't look right \xE2\x80\x94 pick a date between 2000 and now."));
  // Taken before the update, so the command's own clock reads the same or later and its upper
  // limit can only have moved up. 172800 seconds are two days; the extra 5 in the refused case
  // keep it past the limit even if a few seconds pass in between.
  const std::int64_t now = session_store::now_unix_seconds();
  EXPECT_TRUE(date(now + 172800).has_value());
  EXPECT_FALSE(date(now + 172800 + 5).has_value());
}

TEST_F(SessionMetaCommandsTest, AttendeesBecomeContactsEvenWhenTheDateIsRefused) {
  // Contacts are made from the attendees before the date is checked, and the refusal does not take
  // them back: the manifest stays without attendees, yet Ana is in the contact store.
  const auto refused = update({.attendees = std::vector<recording::Attendee>{{"Ana", recording::AttendeeRole::Other}},
                               .created_at_unix_seconds = 5});
  EXPECT_FALSE(refused.has_value());
  EXPECT_TRUE(manifest().attendees.empty());
  const auto contacts = load_contacts(profile.path());
  ASSERT_EQ(contacts->size(), 1u);
  EXPECT_EQ((*contacts)[0].display_name, "Ana");

  // Ana is known from the refused edit and is reused, so saving Ana and Bo ends with two contacts
  // and not three.
  ASSERT_TRUE(update({.attendees = std::vector<recording::Attendee>{{"Ana", recording::AttendeeRole::Other},
                                                                    {"Bo", recording::AttendeeRole::Self}}})
                  .has_value());
  EXPECT_EQ(manifest().attendees.size(), 2u);
  EXPECT_EQ(load_contacts(profile.path())->size(), 2u);
}

TEST_F(SessionMetaCommandsTest, TitleIsSetClearedOrLeft) {
  // A request that names no field succeeds without creating meta.json.
  ASSERT_TRUE(update({}).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder() / "meta.json"));
  EXPECT_EQ(manifest().title, "Original");

  // The outer optional says whether the title is to change, the inner one what it becomes. The
  // surrounding spaces must survive in both files.
  ASSERT_TRUE(update({.title = std::optional<std::string>(" Spaced ")}).has_value());
  EXPECT_EQ(meta().title->value, " Spaced ");
  EXPECT_EQ(manifest().title, " Spaced ");

  // An engaged outer optional around an empty inner one clears the title. meta.json records the
  // clearing as an empty value, while the manifest has no title at all.
  ASSERT_TRUE(update({.title = std::optional<std::string>()}).has_value());
  EXPECT_EQ(meta().title->value, "");
  EXPECT_EQ(manifest().title, std::nullopt);

  // An edit of the tags alone must leave the cleared title as it is and not bring "Original" back.
  ASSERT_TRUE(update({.tag_ids = std::vector<std::string>{"x"}}).has_value());
  EXPECT_EQ(meta().title->value, "");
}

TEST_F(SessionMetaCommandsTest, ArgumentFormsReadNullDifferentlyFromAbsent) {
  const auto read = [](std::string_view text) { return json::from_value<SessionMetaUpdate>(*json::parse(text)); };
  EXPECT_EQ(read(R"({"session_id":"a"})")->title, std::nullopt);
  // std::in_place builds an outer optional that holds an empty inner one, meaning "clear the
  // title". An absent key leaves the outer one empty, meaning "leave it alone".
  EXPECT_EQ(read(R"({"session_id":"a","title":null})")->title,
            std::optional<std::optional<std::string>>(std::in_place));
  EXPECT_EQ(read(R"({"session_id":"a","title":"T","extra":1})")->title->value(), "T");
  // For tags, null reads the same as an absent key; clearing them takes an empty list.
  EXPECT_EQ(read(R"({"session_id":"a","tag_ids":null})")->tag_ids, std::nullopt);
  // The array form goes by position, with the creation time fifth. Unset positions must still be
  // given as null, which is why the four-element array below is refused.
  EXPECT_EQ(read(R"(["a",null,null,null,5])")->created_at_unix_seconds, 5);
  EXPECT_FALSE(read(R"(["a",null,null,null])").has_value());
  // Times must be whole numbers, and an object without session_id is refused as well.
  EXPECT_FALSE(read(R"({"session_id":"a","created_at_unix_seconds":1.5})").has_value());
  EXPECT_FALSE(read(R"({"title":"x"})").has_value());
}

TEST_F(SessionMetaCommandsTest, TagSetsSwitchMembershipsAndWriteOnlyChanges) {
  // The repeated "a" counts once, giving two memberships, and the manifest lists them in sorted
  // order whatever order was sent.
  ASSERT_TRUE(assign_session_tags(profile.state(), "tavik-1", {"b", "a", "a"}).has_value());
  auto first = meta();
  ASSERT_EQ(first.tag_ids.size(), 2u);
  // Tags set in one call share one time stamp.
  EXPECT_EQ(first.tag_ids.at("a").updated_at_unix_seconds, first.tag_ids.at("b").updated_at_unix_seconds);
  EXPECT_EQ(manifest().tag_ids, (std::vector<std::string>{"a", "b"}));

  // A file replaced by a new one gets another inode, so an unchanged number shows that the write
  // was skipped. The check holds as long as meta.json is written by replacement and not in place.
  struct stat before {};
  ASSERT_EQ(::stat((folder() / "meta.json").c_str(), &before), 0);
  ASSERT_TRUE(assign_session_tags(profile.state(), "tavik-1", {"a", "b"}).has_value());
  struct stat after {};
  ASSERT_EQ(::stat((folder() / "meta.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten

  // Taking a tag away switches its membership off but keeps the entry, so that the removal itself
  // is on record. The manifest lists just the tags that are on.
  ASSERT_TRUE(update({.tag_ids = std::vector<std::string>{}}).has_value());
  EXPECT_FALSE(meta().tag_ids.at("a").on);
  EXPECT_TRUE(manifest().tag_ids.empty());
  ASSERT_TRUE(assign_session_tags(profile.state(), "tavik-1", {"a"}).has_value());
  EXPECT_TRUE(meta().tag_ids.at("a").on);
  // Still two entries: "a" was switched back on in its old place and "b" stays behind as off.
  EXPECT_EQ(meta().tag_ids.size(), 2u);
}

TEST_F(SessionMetaCommandsTest, MergedTagsMoveToTheSurvivorAndGoneTagsGo) {
  // The deletions form a chain, old into mid into live, and "gone" was deleted without a
  // successor.
  write_text(tags_file_path(profile.path()),
             R"({"tags":[{"id":"live","name":"Live","color_hex":"#000","created_at_unix_seconds":1,"use_count":0}],
                 "deleted":[{"id":"old","at":5,"into":"mid"},{"id":"mid","at":6,"into":"live"},{"id":"gone","at":7}]})");
  // "old" has to be followed through both steps to "live", "gone" is dropped, and "other", which
  // the tags file does not know, is kept.
  ASSERT_TRUE(assign_session_tags(profile.state(), "tavik-1", {"old", "gone", "other"}).has_value());
  const auto memberships = meta().tag_ids;
  EXPECT_TRUE(memberships.contains("live"));
  EXPECT_FALSE(memberships.contains("old"));
  EXPECT_FALSE(memberships.contains("gone"));
  EXPECT_TRUE(memberships.contains("other"));
  EXPECT_EQ(manifest().tag_ids, (std::vector<std::string>{"live", "other"}));
}

TEST_F(SessionMetaCommandsTest, SentIntegrationsAreRecordedOnce) {
  // Recording hook-1 a second time must succeed and leave manifest.json alone, seen by its
  // unchanged inode.
  ASSERT_TRUE(record_sent_integration(profile.state(), "tavik-1", "hook-1").has_value());
  struct stat before {};
  ASSERT_EQ(::stat((folder() / "manifest.json").c_str(), &before), 0);
  ASSERT_TRUE(record_sent_integration(profile.state(), "tavik-1", "hook-1").has_value());
  struct stat after {};
  ASSERT_EQ(::stat((folder() / "manifest.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(manifest().sent_integration_ids, std::vector<std::string>{"hook-1"});
  // A session that does not exist gives an error of kind Config.
  EXPECT_EQ(record_sent_integration(profile.state(), "tavik-none", "hook-1").error().kind(),
            foundation::AppErrorKind::Config);
}

// A recording that rotates chunks while the user edits the same session:
// the manifest's read-change-writes of both sides never lose each other.
TEST_F(SessionMetaCommandsTest, MetaEditsDuringChunkRotationLoseNothing) {
  constexpr int CHUNKS = 40;
  // The recorder thread reports failure through this flag, and the main thread asserts on it after
  // the join; a fatal assertion ends just the function it stands in, not the test on another
  // thread.
  std::atomic<bool> failed{false};
  std::thread recorder([&] {
    for (int i = 0; i < CHUNKS; ++i) {
      auto done = session_store::update_manifest_at(folder(), [&](recording::SessionManifest& m) {
        recording::ChunkManifest chunk;
        // The index comes from the chunk count inside the update, so reading and appending are one
        // step. The fixture already has a chunk, so the first rotation gets index 2 and the last
        // one 41.
        chunk.index = static_cast<std::uint32_t>(m.chunks.size() + 1);
        chunk.started_at_unix_seconds = 1700000000 + i;
        chunk.mic_wav_relative = "chunks/mic.wav";
        chunk.system_wav_relative = "chunks/system.wav";
        m.chunks.push_back(chunk);
      });
      if (!done) failed = true;
    }
  });
  // A round changes title, attendees and tags together, so several parts of the manifest are
  // rewritten while the recorder appends chunks.
  for (int round = 0; round < 20; ++round) {
    SessionMetaUpdate request;
    request.title = std::optional<std::string>("Edit " + std::to_string(round));
    request.attendees =
        std::vector<recording::Attendee>{{"Person " + std::to_string(round), recording::AttendeeRole::Other}};
    request.tag_ids = std::vector<std::string>{"t" + std::to_string(round)};
    ASSERT_TRUE(update(request).has_value());
  }
  // Joining first makes sure that the last rotation is on disk and the flag is final before
  // anything is compared.
  recorder.join();
  ASSERT_FALSE(failed.load());
  // 41 chunks show that no edit overwrote a rotation; title, attendee and tag of round 19 show
  // that no rotation brought back older meta. The tags of earlier rounds are gone because a new
  // list replaces the old one.
  const auto final = manifest();
  EXPECT_EQ(final.chunks.size(), 1u + CHUNKS);  // the fixture's chunk and every rotation
  EXPECT_EQ(final.title, "Edit 19");
  ASSERT_EQ(final.attendees.size(), 1u);
  EXPECT_EQ(final.attendees[0].display_name, "Person 19");
  EXPECT_EQ(final.tag_ids, std::vector<std::string>{"t19"});
}

}  // namespace
}  // namespace tavik::library
