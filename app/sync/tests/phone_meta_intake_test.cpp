/*
 * Stages meta.json records in a phone's inbox, runs an intake pass over them and checks what the
 * library session's own meta.json then holds. A test first makes a library session whose manifest
 * names its owner, then uploads a record under the phone's session id, then calls
 * intake_phone_meta with a fixed clock. The outcome shows in three places: the title in the
 * session's meta, whether the inbox still holds the record, and the merged index entry with the
 * record's digest. A merged or unparsable record leaves the inbox, while one without a session of
 * that phone, or whose target cannot be opened, waits for a later pass.
 */
#include "tavik/sync/merge/phone_meta_intake.h"

#include <gtest/gtest.h>

#include "inbox_fixture.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"

namespace tavik::sync::test {
namespace {

constexpr std::int64_t NOW = 1'800'000'000;

// The parts are joined without JSON escaping, so a title holding a quote or a backslash would make
// a broken document.
std::string meta_with_title(std::string_view title, std::int64_t at) {
  return R"({"schema_version":1,"title":{"value":")" + std::string(title) +
         R"(","updated_at_unix_seconds":)" + std::to_string(at) + "}}";
}

class PhoneMetaIntakeTest : public InboxFixture {
 protected:
  // A library session with a whole manifest (meta writes mirror into it),
  // naming its phone and the phone's id for it when given.
  void library(std::string_view id, std::string_view device, std::string_view phone_session = {}) {
    recording::SessionManifest manifest;
    manifest.session_id = std::string(id);
    manifest.created_at_unix_seconds = 100;
    manifest.sample_rate = 16000;
    manifest.meeting_id = "m";
    if (!device.empty()) manifest.origin_device = std::string(device);
    // Needed only when the session was imported under another id; without it the library id itself
    // is taken as the phone's id.
    if (!phone_session.empty()) manifest.extra.emplace("origin_session", std::string(phone_session));
    ASSERT_TRUE(session_store::create_session_dir(sessions() / id, manifest));
  }
  void upload(std::string_view device, std::string_view session, std::string_view text) {
    // The digest is taken over the very bytes that are stored, and it is the digest the merged
    // index names later.
    ASSERT_TRUE(store_inbox_file(root(), device, session, "meta.json", digest_of(text), crypto::as_bytes(text)));
  }
  bool waiting(std::string_view device, std::string_view session) {
    return open_inbox_file(root(), device, session, "meta.json").has_value();
  }
  std::optional<std::string> title_of(std::string_view library) {
    const auto meta = session_store::read_session_meta(sessions() / library);
    if (!meta.title) return std::nullopt;
    return meta.title->value;
  }
};

TEST_F(PhoneMetaIntakeTest, AMetaReachesTheSessionImportedUnderAnotherIdAndIsRecorded) {
  // The upload goes to tavik-5 while the folder has another name, so only origin_session in the
  // manifest can join the two.
  library("tavik-900000000077", PHONE, "tavik-5");
  const std::string phone = meta_with_title("Phone title", 1'700'000'000);
  upload(PHONE, "tavik-5", phone);
  // Profile records and other files wait for their own steps.
  const std::string tags = R"({"schema_version":1,"tags":[]})";
  ASSERT_TRUE(store_inbox_file(root(), PHONE, "profile", "tags.json", digest_of(tags), crypto::as_bytes(tags)));
  intake_phone_meta(root(), sessions(), PHONE, NOW);
  EXPECT_EQ(title_of("tavik-900000000077"), "Phone title");
  EXPECT_FALSE(waiting(PHONE, "tavik-5"));
  // The entry is kept under the phone's session id, not the library's. Its second part is empty
  // because the phone has no ids to rewrite.
  EXPECT_EQ(read_merged_index(root(), PHONE, "tavik-5", "meta.json"), (MergedIndex{digest_of(phone), {}}));
  EXPECT_EQ(list_device_records(root(), PHONE).size(), 1U);  // the profile record stays
}

TEST_F(PhoneMetaIntakeTest, AnotherPhonesOrTheDesktopsFolderOfThatNameIsNeverTouched) {
  library("tavik-6", OTHER_PHONE);
  // The stamp 10 is older than the upload's 20, so a merge would put "Mine" here; the owner named
  // in the manifest is what prevents it.
  put(sessions() / "tavik-6" / "meta.json", meta_with_title("Theirs", 10));
  // An empty device leaves origin_device out, which makes this a session of the desktop itself.
  library("tavik-8", "");
  upload(PHONE, "tavik-6", meta_with_title("Mine", 20));
  upload(PHONE, "tavik-8", meta_with_title("Mine", 20));
  upload(PHONE, "tavik-9", meta_with_title("Mine", 20));  // never imported
  intake_phone_meta(root(), sessions(), PHONE, NOW);
  EXPECT_EQ(slurp(sessions() / "tavik-6" / "meta.json"), meta_with_title("Theirs", 10));
  // The session has no meta yet, so a merge would have created this file.
  EXPECT_FALSE(std::filesystem::exists(sessions() / "tavik-8" / "meta.json"));
  for (const std::string_view session : {"tavik-6", "tavik-8", "tavik-9"}) {
    SCOPED_TRACE(session);
    EXPECT_TRUE(waiting(PHONE, session));  // tried again at the next hello
  }
}

TEST_F(PhoneMetaIntakeTest, ARecordThatIsNoMetaIsDroppedWithoutALogLine) {
  library("tavik-5", PHONE);
  upload(PHONE, "tavik-5", "not json");
  intake_phone_meta(root(), sessions(), PHONE, NOW);
  EXPECT_FALSE(waiting(PHONE, "tavik-5"));
  // Gone from the inbox but absent from the index: that is how a dropped record differs from a
  // merged one.
  EXPECT_FALSE(read_merged_index(root(), PHONE, "tavik-5", "meta.json"));
  EXPECT_TRUE(m_log.records().empty());
}

TEST_F(PhoneMetaIntakeTest, AnEqualMetaLeavesTheFileButIsRecordedAndRemoved) {
  library("tavik-5", PHONE);
  recording::SessionMeta meta;
  meta.title = recording::MetaCell{"Same", 50, {}};
  ASSERT_TRUE(session_store::write_session_meta(sessions() / "tavik-5", meta));
  // Taken after the desktop's own write, so that a rewrite shows even when it would put back equal
  // bytes.
  const auto written = std::filesystem::last_write_time(sessions() / "tavik-5" / "meta.json");
  // Encoding the same meta gives the phone a record that is equal in value and stamp, so the merge
  // has nothing to change.
  const std::string text = session_store::encode_session_meta(meta).value();
  upload(PHONE, "tavik-5", text);
  intake_phone_meta(root(), sessions(), PHONE, NOW);
  EXPECT_EQ(std::filesystem::last_write_time(sessions() / "tavik-5" / "meta.json"), written);
  EXPECT_FALSE(waiting(PHONE, "tavik-5"));
  EXPECT_TRUE(read_merged_index(root(), PHONE, "tavik-5", "meta.json"));
}

TEST_F(PhoneMetaIntakeTest, AStampFromThePhonesFutureIsClampedBeforeTheMerge) {
  library("tavik-5", PHONE);
  recording::SessionMeta desk;
  // The upload's stamp of NOW + 86'400 is cut to NOW + 300, which is still later than this NOW +
  // 200, so the phone's title wins and carries the cut stamp.
  desk.title = recording::MetaCell{"Desk", NOW + 200, {}};
  ASSERT_TRUE(session_store::write_session_meta(sessions() / "tavik-5", desk));
  upload(PHONE, "tavik-5", meta_with_title("Far future", NOW + 86'400));
  intake_phone_meta(root(), sessions(), PHONE, NOW);
  const auto merged = session_store::read_session_meta(sessions() / "tavik-5");
  ASSERT_TRUE(merged.title);
  EXPECT_EQ(merged.title->value, "Far future");
  EXPECT_EQ(merged.title->updated_at_unix_seconds, NOW + 300);
  // A later desktop edit now wins again, as it would without the phone's clock.
  upload(PHONE, "tavik-5", meta_with_title("Far future", NOW + 86'400));
  recording::SessionMeta edit = merged;
  // One second past the clamped stamp is enough to win. Against an unclamped NOW + 86'400 this
  // edit would lose, and so would further desktop edits for a day.
  edit.title = recording::MetaCell{"Desk again", NOW + 301, {}};
  ASSERT_TRUE(session_store::write_session_meta(sessions() / "tavik-5", edit));
  intake_phone_meta(root(), sessions(), PHONE, NOW);
  EXPECT_EQ(title_of("tavik-5"), "Desk again");
}

TEST_F(PhoneMetaIntakeTest, AMetaThatCannotBeOpenedNowIsNotReplacedAndTheRecordWaits) {
  library("tavik-5", PHONE);
  const std::string damaged = "TSS1 sealed bytes that do not open";
  put(sessions() / "tavik-5" / "meta.json", damaged);
  upload(PHONE, "tavik-5", meta_with_title("Phone title", 20));
  intake_phone_meta(root(), sessions(), PHONE, NOW);
  // Compared byte for byte: taking a meta that does not open for an empty one and writing over it
  // would lose what the desktop had stored.
  EXPECT_EQ(slurp(sessions() / "tavik-5" / "meta.json"), damaged);
  EXPECT_TRUE(waiting(PHONE, "tavik-5"));
  EXPECT_TRUE(logged("sync: tavik-5/meta.json from phone-7f3a could not be written"));
}

TEST_F(PhoneMetaIntakeTest, RetiredTagsAreFollowedAndDeletedOnesDropped) {
  // Two kinds of ended tag: t1 was retired into t2, while t0 was deleted and names no successor.
  put(m_dir / "tags.json",
      R"({"schema_version":1,"tags":[{"id":"t2","name":"Work","color_hex":"#336699",)"
      R"("created_at_unix_seconds":1,"use_count":0}],"deleted":[{"id":"t1","at":5,"into":"t2"},{"id":"t0","at":6}]})");
  library("tavik-5", PHONE);
  upload(PHONE, "tavik-5",
         R"({"schema_version":1,"tag_ids":{"t0":{"on":true,"updated_at_unix_seconds":40},)"
         R"("t1":{"on":true,"updated_at_unix_seconds":40}}})");
  // The phone still has both old ids switched on. t1 turns into t2, and t0 has nowhere to go, so
  // t2 is the only active tag left.
  intake_phone_meta(root(), sessions(), PHONE, NOW);
  const auto meta = session_store::read_session_meta(sessions() / "tavik-5");
  EXPECT_EQ(session_store::active_tag_ids(meta), std::vector<std::string>{"t2"});
  // active_tag_ids would also leave out an entry that is merely switched off; this checks that no
  // entry for t0 was written at all.
  EXPECT_FALSE(meta.tag_ids.contains("t0"));
}

}  // namespace
}  // namespace tavik::sync::test
