// A session's meta following the tag and contact ids that merges and
// deletions retired.

#include "tavik/sync/merge/meta_id_rewrites.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tavik/sealfile/key_store.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;
using recording::MetaMembership;
using recording::MetaSpeaker;
using recording::SessionMeta;

// In both IdChanges the first map leads from a retired id to its survivor, and the second holds
// deleted ids, each with a number.
struct RewriteCase {
  const char* name;
  SessionMeta meta;
  IdChanges tags;
  IdChanges contacts;
  std::function<void(const SessionMeta&)> check;
};

// One speaker, "0" of "run", with a fixed name and time, so that a case varies the contact link
// alone.
SessionMeta with_speaker(std::optional<std::string> contact) {
  SessionMeta m;
  m.speaker_maps["run"]["0"] = MetaSpeaker{"Ann", std::move(contact), 40, {}};
  return m;
}

SessionMeta with_tags(std::map<std::string, MetaMembership> tags) {
  SessionMeta m;
  m.tag_ids = std::move(tags);
  return m;
}

TEST(MetaIdRewrites, EdgeCases) {
  const std::vector<RewriteCase> cases = {
      {"a retired contact is followed to its survivor",
       with_speaker("old"),
       {},
       {{{"old", "new"}}, {}},
       [](const SessionMeta& m) {
         EXPECT_EQ(m.speaker_maps.at("run").at("0"), (MetaSpeaker{"Ann", "new", 40, {}}));
       }},
      {"a deleted contact is unlinked, the name and time stay",
       with_speaker("gone"),
       {},
       {{}, {{"gone", 7}}},
       [](const SessionMeta& m) {
         // The link goes although the speaker's time, 40, is higher than the 7 given with the
         // deletion. Only the contact id is cleared; the entry itself stays.
         EXPECT_EQ(m.speaker_maps.at("run").at("0"), (MetaSpeaker{"Ann", std::nullopt, 40, {}}));
       }},
      {"a deleted tag's membership ends",
       with_tags({{"gone", {true, 5, {}}}, {"kept", {true, 5, {}}}}),
       {{}, {{"gone", 9}}},
       {},
       [](const SessionMeta& m) {
         // The entry is erased, not kept with its flag set to false.
         EXPECT_FALSE(m.tag_ids.contains("gone"));
         EXPECT_TRUE(m.tag_ids.contains("kept"));
       }},
      {"a retired tag's membership moves to the survivor",
       with_tags({{"old", {true, 5, {}}}}),
       {{{"old", "new"}}, {}},
       {},
       [](const SessionMeta& m) {
         EXPECT_FALSE(m.tag_ids.contains("old"));
         EXPECT_EQ(m.tag_ids.at("new"), (MetaMembership{true, 5, {}}));
       }},
      {"the survivor's own membership as recent stays",
       with_tags({{"old", {true, 5, {}}}, {"new", {false, 5, {}}}}),
       {{{"old", "new"}}, {}},
       {},
       [](const SessionMeta& m) {
         // Both memberships carry time 5, so the tie goes to the one already under "new". Its
         // false stays, and the true held under "old" is dropped with the old id.
         EXPECT_FALSE(m.tag_ids.contains("old"));
         EXPECT_EQ(m.tag_ids.at("new"), (MetaMembership{false, 5, {}}));
       }},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rewrite edits its argument in place and the cases are const, so each works on a copy.
    SessionMeta meta = c.meta;
    apply_id_rewrites_to_meta(meta, c.tags, c.contacts);
    c.check(meta);
  }
}

class ProfileIdChangesOnDisk : public ::testing::Test {
 protected:
  ProfileIdChangesOnDisk() {
    // The key store and the roots outlast a single test, so both are cleared before this one
    // touches the disk.
    sealfile::reset_key_store_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
    fs::create_directories(m_folder);
  }
  tavik::testing::TempDir m_dir;
  // Built from m_dir, so it must stay declared after it: members are initialized in the order of
  // their declaration. Both are ready when the constructor's body creates the folder.
  fs::path m_folder = m_dir.path() / "sessions" / "tavik-100";
};

TEST_F(ProfileIdChangesOnDisk, RewritesOnlyWhenSomethingChanged) {
  SessionMeta meta = with_speaker("old");
  meta.tag_ids["t"] = MetaMembership{true, 3, {}};
  ASSERT_TRUE(session_store::write_session_meta(m_folder, meta));
  const auto meta_file = m_folder / "meta.json";
  // Taken after the setup's write, so an equal time later shows that a call with nothing to change
  // did not write the file again.
  const auto written_at = fs::last_write_time(meta_file);

  EXPECT_EQ(apply_profile_id_changes(m_folder, {}, {}), false);
  EXPECT_EQ(fs::last_write_time(meta_file), written_at);

  // Tag changes come first and contact changes second. Both have the same type, so swapping them
  // would still compile. One call ends the membership of "t" and moves the speaker from "old" to
  // "new".
  EXPECT_EQ(apply_profile_id_changes(m_folder, {{}, {{"t", 4}}}, {{{"old", "new"}}, {}}), true);
  // Read back from the disk, so the checks cover what was stored and not just the returned true.
  const SessionMeta after = session_store::read_session_meta(m_folder);
  EXPECT_TRUE(after.tag_ids.empty());
  EXPECT_EQ(after.speaker_maps.at("run").at("0").contact_id, "new");
}

TEST_F(ProfileIdChangesOnDisk, AMetaThatCannotBeReadIsLeftAlone) {
  // meta.json is there but cannot be read now (here: a folder in its
  // place); a record derived from the manifest must not replace it.
  fs::create_directories(m_folder / "meta.json");
  // The change is not empty, so the call has a reason to open the meta and meets the folder in its
  // place.
  const auto result = apply_profile_id_changes(m_folder, {}, {{{"old", "new"}}, {}});
  EXPECT_FALSE(result);
  EXPECT_TRUE(fs::is_directory(m_folder / "meta.json"));
}

}  // namespace
}  // namespace tavik::sync::test
