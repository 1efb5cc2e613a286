// A phone's tags, contacts and voices taken from its inbox into a real
// profile: plain and enveloped records, a real sealed key vault, session
// metas following the retired ids, the merged index and the record's
// removal; each failure logged for its record and the next one still
// tried.

#include "tavik/sync/merge/phone_records.h"

#include <gtest/gtest.h>

#include <thread>

#include "inbox_fixture.h"
#include "merge_builders.h"
#include "tavik/crypto/x25519.h"
#include "tavik/integrations/workflows/workflow_store.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/tag_store.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/merge/phone_record_times.h"
#include "tavik/sync/merge/voices_record.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view RECORDS_PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";
constexpr std::int64_t RECORDS_NOW = 1'800'000'000;

// A profile with a real vault, unlocked in m_vault, next to the inbox of one phone. Tests stage
// records, call apply and then read the stores back from disk.
class PhoneRecords : public InboxFixture {
 public:  // the case table's setups stage through it
  // m_kdf is a member, so its key derivation settings are in force before the body creates the
  // vault. The checks use EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  PhoneRecords() : m_kdf(vault::KdfParams{8192, 1, 1}) {
    syncsafe::syncsafe_clear_roots_for_tests();
    m_opening.device_id = "desk-test";
    m_opening.secret = crypto::random_secret<32>();
    EXPECT_TRUE(vault::create_vault(profile(), RECORDS_PASSPHRASE, m_vault));
  }

  const fs::path& profile() const { return m_dir.path(); }

  // A failed ASSERT returns from this helper only; the test is marked as failed but goes on after
  // the call.
  void stage(std::string_view name, std::string_view body) {
    ASSERT_TRUE(store_inbox_file(root(), PHONE, "profile", name, digest_of(body), crypto::as_bytes(body)));
  }
  // Both the recipient id and the public key come from m_opening, the same identity apply opens
  // with, so the envelope fits this desktop.
  std::string sealed_to_desktop(std::string_view body) {
    return phone_sealed(body, m_opening.device_id, crypto::x25519_public_key(m_opening.secret));
  }
  bool staged(std::string_view name) { return open_inbox_file(root(), PHONE, "profile", name).has_value(); }
  // True when a record was merged whole or an owed follow-up was finished, even if the record
  // brought nothing new; false when no record came or what came could not be completed.
  bool apply() { return apply_phone_records(profile(), m_vault, root(), PHONE, m_opening, RECORDS_NOW); }

  fs::path session_with_tags(const std::string& id, std::vector<std::string> tag_ids) {
    recording::SessionManifest manifest;
    manifest.session_id = id;
    manifest.created_at_unix_seconds = 100;
    manifest.sample_rate = 16000;
    manifest.meeting_id = "m";
    const fs::path folder = sessions() / id;
    EXPECT_TRUE(session_store::create_session_dir(folder, manifest));
    recording::SessionMeta meta;
    // The stamp 2 is far older than the pass, so a test can tell whether following a tag id kept
    // the old stamp or set a new one.
    for (const std::string& tag_id : tag_ids) meta.tag_ids[tag_id] = recording::MetaMembership{true, 2, {}};
    EXPECT_TRUE(session_store::write_session_meta(folder, meta));
    return folder;
  }

  // Unlocks a second VaultState from the files, so the result is what was saved and not what
  // m_vault holds in memory. If unlocking fails, the test is marked as failed and empty keys come
  // back.
  vault::DecryptedKeys stored_keys() {
    vault::VaultState fresh;
    EXPECT_TRUE(vault::unlock_vault(profile(), fresh, RECORDS_PASSPHRASE));
    // The temporary from lock_keys lives until the end of the statement, so the keys are copied
    // out while it is still held.
    return fresh.lock_keys().slot.value_or(vault::DecryptedKeys{});
  }

  vault::ScopedSealKdfParamsForTests m_kdf;
  vault::VaultState m_vault;
  IdentityX25519Secret m_opening;
};

TEST_F(PhoneRecords, AnInboxWithoutProfileRecordsChangesNothing) {
  EXPECT_FALSE(apply());
  // With nothing staged, not even an empty store file may appear.
  EXPECT_FALSE(fs::exists(profile() / "tags.json"));
  EXPECT_FALSE(fs::exists(profile() / "contacts.json"));
}

TEST_F(PhoneRecords, AllThreeRecordsMergeAndTheLibraryFollows) {
  ASSERT_TRUE(library::save_tags(profile(), tags({tag("d1", "Work", 1), tag("d2", "Old", 1)})));
  // The session carries a tag that stays and one the phone has deleted, so the pass must remove d2
  // from it and leave d1 alone.
  const fs::path folder = session_with_tags("tavik-1", {"d2", "d1"});
  ASSERT_TRUE(library::update_contacts(profile(), [](commands::ContactsFile& file) {
    file = contacts({contact("c1", "Ann", {"ann@example.com"}, 1), contact("c-gone", "Bo", {}, 1)});
    return true;
  }));
  {
    // The block gives the keys back before apply is handed the same vault.
    auto keys = m_vault.lock_keys();
    vault::Voiceprint bo;
    bo.id = "v-bo";
    bo.display_name = "Bo";
    bo.contact_id = "c-gone";
    bo.created_at_unix_seconds = 3;
    bo.session_ids = {"tavik-1"};
    // So far this voiceprint exists only in memory; stored_keys can show the outcome later because
    // the merge saves the vault.
    keys.slot->voiceprints = {bo};
  }

  // The phone's name for the same tag folds into the desktop's; its
  // tombstone of d2 (dated far ahead by its clock) ends d2.
  const std::string phone_tags =
      *library::serialize_tags_file(tags({tag("p1", " work", 1)}, {tomb("d2", RECORDS_NOW + 99'999)}));
  stage("tags.json", phone_tags);
  // This record is sealed and the other two are plain, so one pass covers both forms. Ending
  // c-gone must also end the voiceprint v-bo, which is linked to it.
  stage("contacts.json", sealed_to_desktop(*library::serialize_contacts_file(contacts({}, {tomb("c-gone", 50)}))));
  stage("voices.json", *serialize_voices_file(voices({voice("pv", 4, 4, "c1", {sample("s9", 4)})})));

  EXPECT_TRUE(apply());

  const commands::TagsFile stored_tags = *commands::load_tags_file(profile() / "tags.json");
  // " work" and "Work" count as one name, so p1 adds no second tag and the desktop's id stays.
  ASSERT_EQ(stored_tags.tags.size(), 1u);
  EXPECT_EQ(stored_tags.tags[0].id, "d1");
  const auto d2 = std::find_if(stored_tags.deleted.begin(), stored_tags.deleted.end(),
                               [](const vault::Tombstone& t) { return t.id == "d2"; });
  ASSERT_NE(d2, stored_tags.deleted.end());
  // The tombstone came in dated RECORDS_NOW + 99'999 and is stored at the furthest time a phone's
  // clock may run ahead.
  EXPECT_EQ(d2->at, RECORDS_NOW + MAX_CLOCK_AHEAD_SECONDS);
  // Dropping d2 does not restamp the tag that stays: d1 still has its 2.
  EXPECT_EQ(session_store::read_session_meta(folder).tag_ids,
            (std::map<std::string, recording::MetaMembership>{{"d1", recording::MetaMembership{true, 2, {}}}}));
  // The digest is that of the phone's own text, not of the merged file, so the phone can recognise
  // the copy it sent. The map tells it to use d1 where it had p1.
  EXPECT_EQ(read_merged_index(root(), PHONE, "profile", "tags.json"),
            (MergedIndex{digest_of(phone_tags), {{"p1", "d1"}}}));

  const commands::ContactsFile stored_contacts = *commands::load_contacts_file(profile() / "contacts.json");
  ASSERT_EQ(stored_contacts.contacts.size(), 1u);
  EXPECT_EQ(stored_contacts.contacts[0].id, "c1");

  const vault::DecryptedKeys keys = stored_keys();
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].id, "pv");
  EXPECT_EQ(keys.voiceprints[0].contact_id, "c1");
  // The voice was ended by the contact's tombstone and takes over its time, 50, not the time of
  // the pass.
  EXPECT_EQ(keys.voice_deleted, (std::vector<vault::Tombstone>{tomb("v-bo", 50)}));
  // The open vault must hold the same keys as the files, or its next save would bring the old
  // voiceprint back.
  EXPECT_EQ(*m_vault.lock_keys().slot, keys);

  for (const char* name : {"tags.json", "contacts.json", "voices.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(staged(name));
    EXPECT_TRUE(read_merged_index(root(), PHONE, "profile", name));
  }
  // The one id is p1, now d1. The voice pv kept its own id, hence the 0 in the next line.
  EXPECT_TRUE(logged("sync: merged the phone's tags.json (1 id(s) for the phone to rewrite)"));
  EXPECT_TRUE(logged("sync: merged the phone's voices.json (0 id(s) for the phone to rewrite)"));
}

TEST_F(PhoneRecords, EachBadRecordIsLoggedRemovedAndTheNextOneTried) {
  struct Case {
    const char* name;
    std::function<void(PhoneRecords&)> setup;
    bool changed;
    std::string logged;
    std::vector<std::string> merged;  // records with a merged-index entry
  };
  const std::vector<Case> cases = {
      {"an envelope for another desktop",
       [](PhoneRecords& t) {
         // Neither the recipient id nor the key is this desktop's, so the record is refused before
         // its content matters.
         t.stage("tags.json", phone_sealed(R"({"schema_version":1})", "other-desk",
                                           crypto::x25519_public_key(crypto::random_secret<32>())));
       },
       false,
       "sync: profile tags.json from the phone does not open here: Sealed",
       {}},
      {"contacts that are not JSON",
       [](PhoneRecords& t) { t.stage("contacts.json", "{not json"); },
       false,
       "sync: profile contacts.json not merged: config: parse the phone's contacts.json: ",
       {}},
      {"voices without a version, after tags that merge",
       [](PhoneRecords& t) {
         // A version without a tag list is a valid, empty record: it merges, gets its index entry
         // and makes apply return true. The voices record after it lacks the version and fails,
         // which does not undo the tags.
         t.stage("tags.json", R"({"schema_version":1})");
         t.stage("voices.json", R"({"voices":[]})");
       },
       true,
       "sync: profile voices.json not merged: config: parse the phone's voices.json: ",
       {"tags.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the inbox and the merged index, so an entry left by one case cannot satisfy the next.
    // The log is kept, which is why each case looks for a text of its own.
    fs::remove_all(root());
    c.setup(*this);
    EXPECT_EQ(apply(), c.changed);
    EXPECT_TRUE(logged(c.logged)) << c.logged;
    for (const char* name : {"tags.json", "contacts.json", "voices.json"}) {
      EXPECT_FALSE(staged(name)) << name;
      // A refused record leaves the inbox like a merged one; only the missing index entry shows
      // that it was not taken in.
      const bool expected = std::find(c.merged.begin(), c.merged.end(), std::string(name)) != c.merged.end();
      EXPECT_EQ(read_merged_index(root(), PHONE, "profile", name).has_value(), expected) << name;
    }
  }
}

TEST_F(PhoneRecords, AVaultLockedMidPassLeavesTheFollowUpOwedUntilAPassCanDoIt) {
  ASSERT_TRUE(library::update_contacts(profile(), [](commands::ContactsFile& file) {
    file = contacts({contact("c1", "Ann", {}, 1), contact("c-gone", "Bo", {}, 1)});
    return true;
  }));
  const fs::path folder = session_with_tags("tavik-1", {});
  recording::SessionMeta meta;
  // This reference to c-gone is what the follow-up has to clear in the session.
  meta.speaker_maps["run"]["0"] = recording::MetaSpeaker{"Bo", std::string("c-gone"), 40, {}};
  ASSERT_TRUE(session_store::write_session_meta(folder, meta));
  {
    auto keys = m_vault.lock_keys();
    vault::Voiceprint bo;
    bo.id = "v-bo";
    bo.display_name = "Bo";
    bo.contact_id = "c-gone";
    bo.created_at_unix_seconds = 3;
    keys.slot->voiceprints = {bo};
  }
  // Saved before the keys are cleared below, since the later unlock can bring back only what is on
  // disk.
  ASSERT_TRUE(vault::save_vault_keys(profile(), m_vault));
  const std::string phone = *library::serialize_contacts_file(contacts({}, {tomb("c-gone", 50)}));
  stage("contacts.json", phone);

  // The contacts file can be merged without keys, but removing the voiceprint linked to c-gone
  // needs them, so the pass gets only part of the way.
  m_vault.clear_keys();
  EXPECT_FALSE(apply());
  EXPECT_TRUE(logged("sync: profile contacts.json not merged: vault is locked"));
  // The store file is written and the record has left the inbox; what is
  // still owed waits beside its name, and the phone is not told it merged.
  EXPECT_EQ(commands::load_contacts_file(profile() / "contacts.json")->contacts.size(), 1u);
  EXPECT_FALSE(staged("contacts.json"));
  EXPECT_FALSE(read_merged_index(root(), PHONE, "profile", "contacts.json"));
  EXPECT_TRUE(read_record_follow_up(root(), PHONE, "profile", "contacts.json"));
  // The session still names the contact: its rewrite is part of the follow-up and waits with it.
  EXPECT_EQ(session_store::read_session_meta(folder).speaker_maps.at("run").at("0").contact_id, "c-gone");

  // A second locked pass changes nothing and keeps the follow-up.
  EXPECT_FALSE(apply());
  EXPECT_TRUE(read_record_follow_up(root(), PHONE, "profile", "contacts.json"));

  // Nothing is staged at this point, so the next pass works from the kept follow-up alone.
  ASSERT_TRUE(vault::unlock_vault(profile(), m_vault, RECORDS_PASSPHRASE));
  EXPECT_TRUE(apply()) << "the library changed";
  EXPECT_EQ(session_store::read_session_meta(folder).speaker_maps.at("run").at("0").contact_id, std::nullopt);
  const vault::DecryptedKeys keys = stored_keys();
  EXPECT_TRUE(keys.voiceprints.empty());
  // The time 50 comes from the phone's tombstone and has survived the wait; the later pass does
  // not put its own time in.
  EXPECT_EQ(keys.voice_deleted, (std::vector<vault::Tombstone>{tomb("v-bo", 50)}));
  EXPECT_FALSE(read_record_follow_up(root(), PHONE, "profile", "contacts.json"));

  // The phone sends its copy again, which now merges whole.
  stage("contacts.json", phone);
  EXPECT_TRUE(apply());
  // The index entry appears only now, after a pass in which both the merge and its follow-up
  // succeeded. The map is empty because no id has to change on the phone.
  EXPECT_EQ(read_merged_index(root(), PHONE, "profile", "contacts.json"), (MergedIndex{digest_of(phone), {}}));
}

// A follow-up that keeps failing (here a workflows file that does not
// read) holds up no later merge of the record: each new copy is merged and
// written, its own follow-up waits behind the owed one, and once the
// workflows file reads again a pass follows them all in order.
TEST_F(PhoneRecords, AnOwedFollowUpThatKeepsFailingHoldsUpNoLaterMerge) {
  ASSERT_TRUE(library::save_tags(profile(), tags({tag("d1", "Work", 1), tag("d2", "Old", 1), tag("d3", "Late", 1)})));
  const fs::path first = session_with_tags("tavik-1", {"d2"});
  const fs::path second = session_with_tags("tavik-2", {"d3"});
  // Workflow conditions name tag ids, so following a retired tag has to read this file, and the
  // broken text makes that step fail.
  const fs::path workflows = integrations::workflows_path(profile());
  put(workflows, "{not json");

  // d2 is merged into d1, so tavik-1, which carries d2, is owed a rewrite to d1.
  stage("tags.json", *library::serialize_tags_file(tags({}, {tomb("d2", 50, "d1")})));
  EXPECT_FALSE(apply());
  EXPECT_TRUE(logged("sync: profile tags.json not merged: config: parse workflows.json"));
  EXPECT_TRUE(read_record_follow_up(root(), PHONE, "profile", "tags.json"));

  // The phone's next copy adds a tag and ends another; it merges although
  // the first follow-up still fails.
  stage("tags.json", *library::serialize_tags_file(tags({tag("p4", "New", 60)}, {tomb("d3", 60, "d1")})));
  EXPECT_FALSE(apply());
  EXPECT_FALSE(staged("tags.json"));
  const auto merged = commands::load_tags_file(profile() / "tags.json");
  ASSERT_TRUE(merged);
  std::vector<std::string> names;
  for (const commands::Tag& kept : merged->tags) names.push_back(kept.name);
  // d2 went with the first copy and d3 with the second, and p4 was added, although neither
  // follow-up has been done yet.
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "New"}));
  // Both copies are in the tag store, yet no entry is written while a follow-up is owed, so the
  // phone is not told too early.
  EXPECT_FALSE(read_merged_index(root(), PHONE, "profile", "tags.json"));

  commands::WorkflowsFile file;
  commands::Workflow late;
  late.id = "w1";
  late.name = "Late";
  // The condition names d3, which only the second copy retired, so it can change only if the later
  // follow-up runs too.
  late.condition = {commands::HasTagCondition{"d3"}};
  file.workflows = {late};
  // Replaces the unreadable file, which removes the cause of the failure.
  ASSERT_TRUE(integrations::save_workflows(profile(), file));
  EXPECT_TRUE(apply());
  // tavik-1 gets here from d2 through the first follow-up and tavik-2 from d3 through the second,
  // each keeping the stamp 2.
  const auto only_d1 = std::map<std::string, recording::MetaMembership>{{"d1", recording::MetaMembership{true, 2, {}}}};
  EXPECT_EQ(session_store::read_session_meta(first).tag_ids, only_d1);
  EXPECT_EQ(session_store::read_session_meta(second).tag_ids, only_d1);
  EXPECT_EQ(integrations::load_workflows(profile())->workflows.at(0).condition,
            (commands::ConditionNode{commands::HasTagCondition{"d1"}}));
  EXPECT_FALSE(read_record_follow_up(root(), PHONE, "profile", "tags.json"));
}

// Earlier versions kept a single follow-up as one object.
TEST_F(PhoneRecords, AFollowUpKeptAsOneObjectByAnEarlierVersionIsDone) {
  // The tag store already shows the merge as done; just the session still names d2, as after a
  // pass that stopped before its follow-up.
  ASSERT_TRUE(library::save_tags(profile(), tags({tag("d1", "Work", 1)}, {tomb("d2", 50, "d1")})));
  const fs::path folder = session_with_tags("tavik-1", {"d2"});
  ASSERT_TRUE(write_record_follow_up(root(), PHONE, "profile", "tags.json",
                                     R"({"kind":0,"rewrites":{"d2":"d1"},"removed":{},"gone":{}})"));
  // No record is staged, so the return value and the changed session can come only from the kept
  // object.
  EXPECT_TRUE(apply());
  EXPECT_EQ(session_store::read_session_meta(folder).tag_ids,
            (std::map<std::string, recording::MetaMembership>{{"d1", recording::MetaMembership{true, 2, {}}}}));
  EXPECT_FALSE(read_record_follow_up(root(), PHONE, "profile", "tags.json"));
}

// Two threads read, change and write tags.json at the same time. If a merge read the file outside
// the lock that update_tags takes, it could write back a list without the user's newest tag.
TEST_F(PhoneRecords, AUsersTagEditsDuringMergesAreKept) {
  constexpr int EDITS = 30;
  std::thread user([&] {
    for (int i = 0; i < EDITS; ++i) {
      ASSERT_TRUE(library::update_tags(profile(), [&](commands::TagsFile& file) {
        file.tags.push_back(tag("u" + std::to_string(i), "User " + std::to_string(i), 1));
        return true;
      }));
    }
  });
  for (int round = 0; round < EDITS; ++round) {
    // Calls the merge directly, without the inbox. Names differ in every round and from the
    // user's, so no tag folds into another and each one must be found at the end.
    const auto merged = merge_phone_tags(profile(), m_vault,
                                         tags({tag("p" + std::to_string(round), "Phone " + std::to_string(round), 1)}));
    ASSERT_TRUE(merged) << foundation::display_app_error(merged.error());
  }
  // The file is read only after the last user edit is in.
  user.join();
  const commands::TagsFile stored = *commands::load_tags_file(profile() / "tags.json");
  std::set<std::string> ids;
  for (const commands::Tag& t : stored.tags) ids.insert(t.id);
  // 30 user ids and 30 phone ids make 60; a smaller number means that one side overwrote the
  // other.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(2 * EDITS));
}

}  // namespace
}  // namespace tavik::sync::test
