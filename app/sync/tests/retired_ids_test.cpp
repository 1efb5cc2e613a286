// Retired tag, contact and voice ids followed into a real profile: session
// metas and manifests of plain session folders, and the voiceprints of a
// real sealed key vault; workflow condition trees retargeted in memory.

#include "tavik/sync/merge/retired_ids.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "merge_builders.h"
#include "tavik/base/try.h"
#include "tavik/foundation/profile.h"
#include "tavik/integrations/workflows/workflow_store.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;
using recording::MetaMembership;
using recording::MetaSpeaker;
using recording::SessionManifest;
using recording::SessionMeta;

// Runs propagate_retired_ids over real folders in a temporary profile and reads the outcome back
// from disk. The fixture tests first build sessions, a vault or a workflows file, then pass an
// IdChanges made of rewrites (old id to new id) and deletions (id to time) together with the
// RecordKind the ids belong to. Where a file must stay untouched, they compare modification times,
// inodes or bytes as well as values. retarget_condition is tested alone, on condition trees in
// memory. The fixture constructor clears the key store and the syncsafe roots, so no test inherits
// keys or roots from the one before.
constexpr std::string_view RETIRED_IDS_PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";

// Leaves updated_at_unix_seconds unset. The vault test relies on that: it expects the field still
// empty after the contact id was rewritten.
vault::Voiceprint retired_voiceprint(std::string id, std::optional<std::string> contact, std::int64_t created,
                                     std::vector<vault::Sample> samples = {}) {
  vault::Voiceprint print;
  print.id = std::move(id);
  // Reads print.id because the parameter id was moved from on the line above.
  print.display_name = "Voice " + print.id;
  print.contact_id = std::move(contact);
  print.created_at_unix_seconds = created;
  print.samples = std::move(samples);
  return print;
}

class RetiredIds : public ::testing::Test {
 protected:
  // The KDF parameters are held in a member, so they stay in force for each create, save and
  // unlock a test makes, not just during construction.
  RetiredIds() : m_kdf(vault::KdfParams{8192, 1, 1}) {
    sealfile::reset_key_store_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
  }
  ~RetiredIds() override { sealfile::reset_key_store_for_tests(); }

  // Gives one speaker label per entry of voiceprints, numbering clusters from 0 in list order.
  // {"old", nullopt, "keep"} becomes clusters 0, 1 and 2, the middle one without a voiceprint id,
  // so a test can index speaker_map by the position it passed in.
  fs::path session(const std::string& id, std::vector<std::optional<std::string>> voiceprints = {}) {
    SessionManifest manifest;
    manifest.session_id = id;
    manifest.created_at_unix_seconds = 100;
    manifest.sample_rate = 16000;
    manifest.meeting_id = "m-" + id;
    std::uint32_t cluster = 0;
    for (auto& print : voiceprints) {
      recording::SpeakerLabel label;
      label.cluster_id = cluster++;
      label.display_name = "Speaker";
      label.voiceprint_id = std::move(print);
      manifest.speaker_map.push_back(std::move(label));
    }
    const fs::path folder = foundation::sessions_path(m_profile.path()) / id;
    // Makes the sessions folder alone; the session's own folder is left for create_session_dir to
    // make.
    fs::create_directories(folder.parent_path());
    // EXPECT and not ASSERT, because ASSERT returns without a value and this helper must return a
    // path.
    EXPECT_TRUE(session_store::create_session_dir(folder, std::move(manifest)));
    return folder;
  }

  // Creates the vault on disk, puts the voiceprints into the unlocked keys in memory, then seals
  // them into the file. Until the save, the file does not hold them. m_vault stays unlocked
  // afterwards, which the tests passing &m_vault depend on. An ASSERT that fails here ends this
  // helper, not the test that called it.
  void open_vault(std::vector<vault::Voiceprint> prints) {
    ASSERT_TRUE(vault::create_vault(m_profile.path(), RETIRED_IDS_PASSPHRASE, m_vault));
    {
      // The inner block ends the hold on the keys before save_vault_keys is handed the same vault.
      auto keys = m_vault.lock_keys();
      keys.slot->voiceprints = std::move(prints);
    }
    ASSERT_TRUE(vault::save_vault_keys(m_profile.path(), m_vault));
  }

  // The keys as keys.vault.json holds them, read by a fresh unlock.
  vault::DecryptedKeys stored_keys() {
    vault::VaultState fresh;
    EXPECT_TRUE(vault::unlock_vault(m_profile.path(), fresh, RETIRED_IDS_PASSPHRASE));
    auto keys = fresh.lock_keys();
    // When the unlock failed, the EXPECT above has already recorded it; empty keys let the caller
    // fail on its comparisons instead of reading an empty slot.
    return keys.slot.value_or(vault::DecryptedKeys{});
  }

  fs::path vault_file() const { return vault::vault_path(m_profile.path()); }

  // Members are destroyed in reverse order: the vault state goes first, then the KDF override, and
  // the profile folder last, so the folder outlives what refers to it.
  testing::TempDir m_profile;
  vault::ScopedSealKdfParamsForTests m_kdf;
  vault::VaultState m_vault;
};

// The files hold ids that the cases name, so a follow-up that did too much would show: the
// manifest has voice "old" and the meta has tag "t". All cases share one profile and one set of
// times, which works because none of them may write.
TEST_F(RetiredIds, NothingToFollowTouchesNothing) {
  const fs::path folder = session("tavik-1", {"old"});
  SessionMeta meta;
  meta.tag_ids["t"] = MetaMembership{true, 3, {}};
  ASSERT_TRUE(session_store::write_session_meta(folder, meta));
  open_vault({retired_voiceprint("v", "c", 1)});
  const auto meta_time = fs::last_write_time(folder / "meta.json");
  const auto manifest_time = fs::last_write_time(folder / "manifest.json");
  const auto vault_time = fs::last_write_time(vault_file());

  struct Case {
    const char* name;
    RecordKind kind;
    IdChanges changes;
  };
  // The fourth case names tag "t", which the meta does hold, yet under RecordKind::SessionMeta
  // nothing is rewritten: the kind decides where ids are followed, not a match of the id itself.
  // The last case passes ids that no file holds.
  const std::vector<Case> cases = {
      {"tags without changes", RecordKind::Tags, {}},
      {"contacts without changes", RecordKind::Contacts, {}},
      {"voices with only deleted ids", RecordKind::Voices, {{}, {{"old", 5}}}},
      {"session metas have nothing to follow", RecordKind::SessionMeta, {{{"t", "u"}}, {{"old", 5}}}},
      {"tags with a vault given leave the vault alone", RecordKind::Tags, {{{"x", "y"}}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(propagate_retired_ids(m_profile.path(), &m_vault, c.kind, c.changes));
    EXPECT_EQ(fs::last_write_time(folder / "meta.json"), meta_time);
    EXPECT_EQ(fs::last_write_time(folder / "manifest.json"), manifest_time);
    EXPECT_EQ(fs::last_write_time(vault_file()), vault_time);
  }
  // A deletion alone leaves the voiceprint id on the label; the merge of "old" into "new" in a
  // later test is what changes it.
  EXPECT_EQ(session_store::read_manifest(folder)->manifest.speaker_map[0].voiceprint_id, "old");
}

TEST_F(RetiredIds, TagsFollowIntoEveryMeta) {
  const fs::path a = session("tavik-1");
  const fs::path b = session("tavik-2");
  SessionMeta with_old;
  // Session a holds the merged tag and the deleted one but not the survivor, so the rewrite meets
  // no existing "new" entry there.
  with_old.tag_ids["old"] = MetaMembership{true, 3, {}};
  with_old.tag_ids["gone"] = MetaMembership{true, 4, {}};
  ASSERT_TRUE(session_store::write_session_meta(a, with_old));
  SessionMeta newer_survivor;
  newer_survivor.tag_ids["old"] = MetaMembership{true, 3, {}};
  // Here the rewrite collides with a membership the survivor already has: on at 3 moves onto off
  // at 9. One entry must remain, and it has to be the later one even though it is switched off.
  newer_survivor.tag_ids["new"] = MetaMembership{false, 9, {}};
  ASSERT_TRUE(session_store::write_session_meta(b, newer_survivor));

  ASSERT_TRUE(propagate_retired_ids(m_profile.path(), nullptr, RecordKind::Tags, {{{"old", "new"}}, {{"gone", 5}}}));
  // The moved membership keeps its time of 3, so following a merge does not count as a fresh edit.
  // The deleted tag's entry is taken out of the map, not switched off.
  EXPECT_EQ(session_store::read_session_meta(a).tag_ids,
            (std::map<std::string, MetaMembership>{{"new", MetaMembership{true, 3, {}}}}));
  // The survivor's own, later membership stays.
  EXPECT_EQ(session_store::read_session_meta(b).tag_ids,
            (std::map<std::string, MetaMembership>{{"new", MetaMembership{false, 9, {}}}}));
}

// A session whose meta.json cannot be written is named in a warning of its
// own, once, and the others are still rewritten. The faults come through the
// file operations' seam (the tests run as root, so a read-only folder would
// not refuse anything).
TEST_F(RetiredIds, EachSessionWhoseMetaCannotBeWrittenIsNamedOnceAndTheOthersFollow) {
  struct Case {
    const char* name;
    std::vector<bool> failing;  // per session, in list order
  };
  const std::vector<Case> cases = {
      {"one unwritable session of three", {false, true, false}},
      {"two unwritable sessions of three", {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A profile per case: in m_profile, the sessions of the first case would still be there for
    // the second and change the number of warnings.
    testing::TempDir profile;
    std::vector<fs::path> folders;
    // Holds the session folders, not file paths. The fault callback looks up the parent of the
    // path it is given, so a new file under any name in that folder is refused just as meta.json
    // is.
    std::set<fs::path> refused;
    for (std::size_t i = 0; i < c.failing.size(); ++i) {
      const fs::path folder = foundation::sessions_path(profile.path()) / ("tavik-" + std::to_string(i + 1));
      fs::create_directories(folder.parent_path());
      SessionManifest manifest;
      manifest.session_id = folder.filename().string();
      manifest.created_at_unix_seconds = 100;
      manifest.sample_rate = 16000;
      ASSERT_TRUE(session_store::create_session_dir(folder, std::move(manifest)));
      SessionMeta meta;
      meta.tag_ids["old"] = MetaMembership{true, 3, {}};
      ASSERT_TRUE(session_store::write_session_meta(folder, meta));
      folders.push_back(folder);
      if (c.failing[i]) refused.insert(folder);
    }
    // Opened after the sessions are set up, so the records counted below come from the follow-up
    // alone.
    testing::CapturedLog log(base::LogLevel::Warn);
    {
      // Every write into an unwritable session's folder fails as a full or
      // broken disk would; reads still work.
      const syncsafe::ScopedFileFaults faults(
          [&](syncsafe::FileOp op, const fs::path& path) {
            const bool writes =
                op == syncsafe::FileOp::Create || op == syncsafe::FileOp::Sync || op == syncsafe::FileOp::Rename;
            // The && binds tighter than the conditional, so this reads as (writes and refused) ?
            // EIO : 0. Zero lets the operation go ahead, which keeps reads and the other sessions
            // working.
            return writes && refused.contains(path.parent_path()) ? EIO : 0;
          },
          [](std::uint64_t) {});
      // Success is expected even with refused sessions: a meta that cannot be written is a
      // warning, not a failure of the whole call. The enclosing block then lifts the faults before
      // the results are read back.
      EXPECT_TRUE(propagate_retired_ids(profile.path(), nullptr, RecordKind::Tags, {{{"old", "new"}}, {}}));
    }
    std::vector<std::string> warnings;
    for (const auto& record : log.records()) {
      EXPECT_EQ(record.target, "sync::records") << record.message;
      warnings.push_back(record.message);
    }
    // Together with the count of one per refused session below, this leaves no room for an extra
    // or a doubled warning: one in the first case, two in the second.
    EXPECT_EQ(warnings.size(), refused.size()) << ::testing::PrintToString(warnings);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const auto tags = session_store::read_session_meta(folders[i]).tag_ids;
      if (!c.failing[i]) {
        EXPECT_EQ(tags, (std::map<std::string, MetaMembership>{{"new", MetaMembership{true, 3, {}}}})) << i;
        continue;
      }
      EXPECT_EQ(tags, (std::map<std::string, MetaMembership>{{"old", MetaMembership{true, 3, {}}}})) << i;
      // One warning names the session and the store's error.
      const std::string said =
          fmt::format("sync: {}/meta.json could not follow the retired ids: io error at {}: ", folders[i].string(),
                      (folders[i] / "meta.json").string());
      // Compares the start of the warning only, because the text after the last colon is the
      // error's own wording. The folder appears twice in that start, once as the session named and
      // once inside the store's error.
      EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                              [&](const std::string& warning) { return warning.starts_with(said); }),
                1)
          << said << "\n"
          << ::testing::PrintToString(warnings);
    }
  }
}

// The vault is open and holds voiceprints of both contacts, but the call gets nullptr for it. The
// unchanged file time and the two voiceprints still in memory show that the vault is followed
// through the argument alone.
TEST_F(RetiredIds, ContactsWithoutAVaultFollowInMetasOnly) {
  const fs::path folder = session("tavik-1");
  SessionMeta meta;
  meta.speaker_maps["run"]["0"] = MetaSpeaker{"Ann", std::string("old"), 40, {}};
  meta.speaker_maps["run"]["1"] = MetaSpeaker{"Bo", std::string("gone"), 41, {}};
  ASSERT_TRUE(session_store::write_session_meta(folder, meta));
  open_vault({retired_voiceprint("v1", "old", 1), retired_voiceprint("v2", "gone", 1)});
  const auto vault_time = fs::last_write_time(vault_file());

  ASSERT_TRUE(
      propagate_retired_ids(m_profile.path(), nullptr, RecordKind::Contacts, {{{"old", "new"}}, {{"gone", 5}}}));
  const SessionMeta after = session_store::read_session_meta(folder);
  // Only the contact id moves; the name "Ann" and the time 40 stay.
  EXPECT_EQ(after.speaker_maps.at("run").at("0"), (MetaSpeaker{"Ann", std::string("new"), 40, {}}));
  // A deleted contact unlinks the speaker but leaves the entry, so "Bo" keeps its name and its
  // time of 41.
  EXPECT_EQ(after.speaker_maps.at("run").at("1"), (MetaSpeaker{"Bo", std::nullopt, 41, {}}));
  EXPECT_EQ(fs::last_write_time(vault_file()), vault_time);
  EXPECT_EQ(m_vault.lock_keys().slot->voiceprints.size(), 2u);
}

TEST_F(RetiredIds, ContactsFollowIntoTheVaultAndDeletedContactsTakeTheirVoiceprints) {
  // One voiceprint for each outcome: v1 is rewritten, v2 and v4 lose their contact and go, v3 has
  // no contact and stays. Against the deletion at 500, v2 has a sample at 900 and so gets a mark
  // at 900, while v4, created at 20 and without samples, gets 500.
  open_vault({retired_voiceprint("v1", "old", 1), retired_voiceprint("v2", "gone", 10, {sample("s", 900)}),
              retired_voiceprint("v3", std::nullopt, 1), retired_voiceprint("v4", "gone", 20)});
  ASSERT_TRUE(
      propagate_retired_ids(m_profile.path(), &m_vault, RecordKind::Contacts, {{{"old", "new"}}, {{"gone", 500}}}));

  const vault::DecryptedKeys stored = stored_keys();
  ASSERT_EQ(stored.voiceprints.size(), 2u);
  EXPECT_EQ(stored.voiceprints[0].id, "v1");
  EXPECT_EQ(stored.voiceprints[0].contact_id, "new");
  // Taking over the merged contact's id leaves the update time unset, so the voiceprint does not
  // look edited.
  EXPECT_EQ(stored.voiceprints[0].updated_at_unix_seconds, std::nullopt);
  EXPECT_EQ(stored.voiceprints[1].id, "v3");
  // A sample newer than the deletion dates its voice's mark; marks follow
  // voiceprint order.
  EXPECT_EQ(stored.voice_deleted, (std::vector<vault::Tombstone>{tomb("v2", 900), tomb("v4", 500)}));
  // The open vault must end up equal to the sealed file. If only one of them changed, a later save
  // from memory would bring the old contact ids back.
  EXPECT_EQ(*m_vault.lock_keys().slot, stored);
}

TEST_F(RetiredIds, ALockedVaultIsReportedAfterTheMetasFollowed) {
  const fs::path folder = session("tavik-1");
  SessionMeta meta;
  meta.speaker_maps["run"]["0"] = MetaSpeaker{"Ann", std::string("old"), 40, {}};
  ASSERT_TRUE(session_store::write_session_meta(folder, meta));
  open_vault({retired_voiceprint("v1", "old", 1)});
  // Takes the sealed bytes rather than a file time, so the comparison below proves the content
  // itself. Calling the lambda at once closes the stream before the follow-up runs.
  const std::string sealed_before = [&] {
    std::ifstream in(vault_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Drops the keys from memory, which is what locks the vault; the file on disk stays.
  m_vault.clear_keys();

  const auto result = propagate_retired_ids(m_profile.path(), &m_vault, RecordKind::Contacts, {{{"old", "new"}}, {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), foundation::AppErrorKind::VaultLocked);
  // The error does not undo the work before it: the metas are followed first and stay followed
  // although the vault part failed.
  EXPECT_EQ(session_store::read_session_meta(folder).speaker_maps.at("run").at("0").contact_id, "new");
  std::ifstream in(vault_file(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), sealed_before);

  // Called directly, the dropping of voiceprints answers a locked vault with the same error kind.
  EXPECT_EQ(drop_voiceprints_of_removed_contacts(m_profile.path(), m_vault, {{"old", 1}}).error().kind(),
            foundation::AppErrorKind::VaultLocked);
}

TEST_F(RetiredIds, VoicesFollowIntoManifestsAndEveryManifestTakesItsWrittenForm) {
  // Three sessions for three outcomes: one holds the retired id, one gets a foreign layout below,
  // and one is already as the store writes it.
  const fs::path holds = session("tavik-1", {"old", std::nullopt, "keep"});
  const fs::path other = session("tavik-2", {"keep"});
  const fs::path plain = session("tavik-3", {"keep"});
  const auto text_of = [](const fs::path& folder) {
    std::ifstream in(folder / "manifest.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string written_form = text_of(other);
  // Another writer's indentation on a manifest with no retired id.
  std::string wider;
  // Adds two spaces after each line break. A JSON string cannot contain a raw line break, so this
  // changes the layout and not the values, and a rewrite has to give back written_form exactly.
  for (char c : written_form) wider += c == '\n' ? std::string("\n  ") : std::string(1, c);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the follow-up reads the file.
  std::ofstream(other / "manifest.json", std::ios::binary | std::ios::trunc) << wider;
  // The store replaces a file by renaming a new one over it: a write shows
  // as a new inode.
  const auto inode_of = [](const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  // Taken before the call, since a replaced file could have the same bytes and still be a needless
  // write.
  const ino_t plain_inode = inode_of(plain / "manifest.json");

  ASSERT_TRUE(propagate_retired_ids(m_profile.path(), nullptr, RecordKind::Voices, {{{"old", "new"}}, {}}));
  const SessionManifest after = session_store::read_manifest(holds)->manifest;
  EXPECT_EQ(after.speaker_map[0].voiceprint_id, "new");
  // A label without a voiceprint stays without one.
  EXPECT_EQ(after.speaker_map[1].voiceprint_id, std::nullopt);
  EXPECT_EQ(after.speaker_map[2].voiceprint_id, "keep");
  // Rendered again in the written form, though it held no retired id.
  EXPECT_EQ(text_of(other), written_form);
  // A manifest already in that form is not written.
  EXPECT_EQ(inode_of(plain / "manifest.json"), plain_inode);
}

// Two writers change different parts of one manifest at the same time: the thread appends chunks 0
// to 39 while the rounds move the label's voice from v0 to v1, v1 to v2 and so on. Either writer
// saving a copy it read before the other's change would lose that change.
TEST_F(RetiredIds, ARecordingWritingItsManifestMeanwhileLosesNoChunk) {
  const fs::path folder = session("tavik-1", {"v0"});
  constexpr std::uint32_t CHUNKS = 40;
  std::thread recorder([&] {
    for (std::uint32_t i = 0; i < CHUNKS; ++i) {
      // The change is a callback applied to the manifest update_manifest_at supplies, not to a
      // copy kept by this thread; with a copy, the voice rewritten in between would be lost.
      ASSERT_TRUE(session_store::update_manifest_at(folder, [&](SessionManifest& m) {
        recording::ChunkManifest chunk;
        chunk.index = i;
        chunk.started_at_unix_seconds = 100 + i;
        m.chunks.push_back(chunk);
      }));
    }
  });
  // 40 chunks give 20 rounds, the last one rewriting v19 to v20.
  for (std::uint32_t round = 0; round < CHUNKS / 2; ++round) {
    IdChanges changes;
    changes.rewrites.emplace("v" + std::to_string(round), "v" + std::to_string(round + 1));
    ASSERT_TRUE(propagate_retired_ids(m_profile.path(), nullptr, RecordKind::Voices, changes));
  }
  // Joined before the read, so all the chunk updates are done when the manifest is checked.
  recorder.join();
  const SessionManifest after = session_store::read_manifest(folder)->manifest;
  EXPECT_EQ(after.chunks.size(), CHUNKS);
  // The rounds form a chain. If the step from v5 to v6 were overwritten, the next round would look
  // for v6, find nothing, and the label would end at v5 instead of v20.
  EXPECT_EQ(after.speaker_map[0].voiceprint_id, "v" + std::to_string(CHUNKS / 2));
}

// The outer braces build the node from one of its kinds of condition; the groups and titles in the
// cases below are built the same way.
commands::ConditionNode has_tag(std::string id) { return {commands::HasTagCondition{std::move(id)}}; }
commands::ConditionNode has_participant(std::string id) { return {commands::HasParticipantCondition{std::move(id)}}; }

TEST(RetargetCondition, MergedIdsAreFollowedAndDeletedOnesKept) {
  // Tag and contact changes are separate arguments, so an id is looked up among the changes of its
  // own kind.
  const IdChanges tags{{{"t-old", "t-new"}}, {{"t-gone", 5}}};
  const IdChanges contacts{{{"c-old", "c-new"}}, {{"c-gone", 5}}};
  struct Case {
    const char* name;
    commands::ConditionNode before;
    commands::ConditionNode after;
    bool changed;
  };
  // The group with "t-old" twice catches a visit that stops at its first change: it would still
  // return true but leave the second child old. A title that happens to read "t-old" is text and
  // not an id, so it stays.
  const std::vector<Case> cases = {
      {"a merged tag", has_tag("t-old"), has_tag("t-new"), true},
      {"a deleted tag keeps its id", has_tag("t-gone"), has_tag("t-gone"), false},
      {"a merged contact", has_participant("c-old"), has_participant("c-new"), true},
      {"a tag id is no contact id", has_participant("t-old"), has_participant("t-old"), false},
      {"a title condition",
       {commands::TitleContainsCondition{"t-old"}},
       {commands::TitleContainsCondition{"t-old"}},
       false},
      {"every child of a group is visited",
       {commands::AllCondition{{has_tag("t-old"), has_tag("t-old"), has_tag("x")}}},
       {commands::AllCondition{{has_tag("t-new"), has_tag("t-new"), has_tag("x")}}},
       true},
      {"nested groups",
       {commands::AnyCondition{{has_tag("x"), {commands::AllCondition{{has_participant("c-old")}}}}}},
       {commands::AnyCondition{{has_tag("x"), {commands::AllCondition{{has_participant("c-new")}}}}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // retarget_condition rewrites the tree in place and the cases are const, so it works on a
    // copy.
    commands::ConditionNode node = c.before;
    EXPECT_EQ(retarget_condition(node, tags, contacts), c.changed);
    EXPECT_EQ(node, c.after);
  }
}

// Merged tags and contacts reach the workflows' conditions through the
// same follow-up as the metas; a workflow that names neither is kept as it
// was, and nothing to follow writes nothing.
TEST_F(RetiredIds, WorkflowConditionsFollowMergedTagsAndContacts) {
  commands::WorkflowsFile file;
  commands::Workflow both;
  both.id = "w1";
  both.name = "Both";
  both.condition = {commands::AllCondition{{has_tag("old"), has_tag("old"), has_participant("c-old")}}};
  commands::Workflow other;
  other.id = "w2";
  other.name = "Other";
  // "kept" is the tag deleted further down, so this workflow is named by a deletion and must still
  // come through unchanged.
  other.condition = has_tag("kept");
  file.workflows = {both, other};
  ASSERT_TRUE(integrations::save_workflows(m_profile.path(), file));
  const auto path = integrations::workflows_path(m_profile.path());
  const auto written = fs::last_write_time(path);

  ASSERT_TRUE(propagate_retired_ids(m_profile.path(), nullptr, RecordKind::Tags, {{{"elsewhere", "x"}}, {}}));
  EXPECT_EQ(fs::last_write_time(path), written) << "no condition changed: the file is not written";

  // One call per kind. The contact call loads the file the tag call wrote, so w1 comes out right
  // only if the second save keeps the first one's result.
  ASSERT_TRUE(propagate_retired_ids(m_profile.path(), nullptr, RecordKind::Tags, {{{"old", "new"}}, {{"kept", 5}}}));
  ASSERT_TRUE(propagate_retired_ids(m_profile.path(), nullptr, RecordKind::Contacts, {{{"c-old", "c-new"}}, {}}));
  const auto after = integrations::load_workflows(m_profile.path());
  ASSERT_TRUE(after);
  ASSERT_EQ(after->workflows.size(), 2u);
  EXPECT_EQ(after->workflows[0].condition,
            (commands::ConditionNode{commands::AllCondition{{has_tag("new"), has_tag("new"), has_participant("c-new")}}}));
  // Compares the whole workflow, so a change to its id or name would show as well.
  EXPECT_EQ(after->workflows[1], other) << "a deleted tag's condition keeps its id";
}

TEST_F(RetiredIds, AWorkflowsFileThatDoesNotParseIsReportedAndLeftAsItIs) {
  const auto path = integrations::workflows_path(m_profile.path());
  // A temporary stream again, closed at the end of the statement, so the broken text is on disk
  // before the call.
  std::ofstream(path) << "{not json";
  const auto result = propagate_retired_ids(m_profile.path(), nullptr, RecordKind::Tags, {{{"old", "new"}}, {}});
  ASSERT_FALSE(result);
  // The text names the step and the file; what follows it is left open here.
  EXPECT_TRUE(result.error().text().starts_with("parse workflows.json")) << result.error().text();
  std::ifstream in(path);
  // The unreadable file must not be replaced by an empty or default one, which would lose the
  // user's workflows.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

}  // namespace
}  // namespace tavik::sync::test
