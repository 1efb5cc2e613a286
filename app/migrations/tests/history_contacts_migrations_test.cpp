// The single-file integration history moved into the JSON-lines store, and
// contacts made for the enrolled voices and linked to speaker labels.

#include <gtest/gtest.h>

#include "contacts_migration.h"
#include "history_migration.h"
#include "migration_fixture.h"
#include "tavik/commands/history_files.h"
#include "tavik/commands/integration_history_store.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::migrations {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Doubled braces are literal braces to fmt. The values go in unescaped, so callers pass only text
// that needs no JSON escaping.
std::string entry(std::int64_t at, std::string_view session, std::string_view status = "ok") {
  return fmt::format(R"({{"at_unix_seconds":{},"session_id":"{}","meeting_id":"m","meeting_title":null,)"
                     R"("integration_id":"i","integration_name":"Hook","kind":"webhook","payloads_sent":[],)"
                     R"("status":"{}"}})",
                     at, session, status);
}

class History : public test::MigrationTest {
 protected:
  fs::path legacy() const { return profile() / LEGACY_INTEGRATION_HISTORY; }
  fs::path current() const { return commands::integration_history_current(profile()); }
  // The store's sessions, oldest line first.
  std::vector<std::string> stored_sessions() const {
    // The reader returns the newest entry first, hence the reverse walk below.
    auto entries = commands::read_integration_history(profile() / commands::INTEGRATION_HISTORY_FOLDER, 100, 0);
    std::vector<std::string> ids;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) ids.push_back(it->session_id);
    return ids;
  }
};

// One legacy file and where it must end up: either its sessions in the store, or the file itself
// under the unreadable name with nothing stored.
struct HistoryCase {
  std::string name;
  std::string legacy;
  std::vector<std::string> stored;
  bool unreadable = false;
};

TEST_F(History, LegacyFilesEndInTheStoreOldestFirst) {
  // In the first case the times 300, 100, 200, 100 sort to a1, a2, b, c; the two entries at 100
  // keep their file order. The nine-value case mixes an object with an unknown member, which is
  // ignored, and an entry written as a plain array of values; time 4 puts n before t. One bad
  // entry makes the whole file unreadable.
  const std::vector<HistoryCase> cases = {
      {"worked-order",
       "[" + entry(300, "c") + "," + entry(100, "a1") + "," + entry(200, "b") + "," + entry(100, "a2") + "]",
       {"a1", "a2", "b", "c"}},
      {"empty-array", " [ ] ", {}},
      {"no-title-and-nine-values",
       R"([{"at_unix_seconds":5,"session_id":"t","meeting_id":"m","integration_id":"i","integration_name":"n",)"
       R"("kind":"k","payloads_sent":["x"],"status":"ok","later":true},[4,"n","m",null,"i","n","k",[],"ok"]])",
       {"n", "t"}},
      {"missing-status",
       R"([{"at_unix_seconds":5,"session_id":"t","meeting_id":"m","integration_id":"i","integration_name":"n",)"
       R"("kind":"k","payloads_sent":[]}])",
       {},
       true},
      {"repeated-key", R"([{"at_unix_seconds":5,"at_unix_seconds":6}])", {}, true},
      {"not-an-array", R"({"a":1})", {}, true},
      {"trailing-text", "[] x", {}, true},
  };
  for (const HistoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one profile, so the store and the set-aside file of the previous case must
    // go first, or its sessions would show up in this one.
    fs::remove_all(profile() / commands::INTEGRATION_HISTORY_FOLDER);
    fs::remove(profile() / UNREADABLE_INTEGRATION_HISTORY);
    write_text(legacy(), c.legacy);
    // An unreadable file is no error: the migration still succeeds after setting it aside, so it
    // does not come back at every unlock.
    ASSERT_TRUE(migrate_integration_history_jsonl(profile()));
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_EQ(stored_sessions(), c.stored);
    EXPECT_EQ(fs::exists(profile() / UNREADABLE_INTEGRATION_HISTORY), c.unreadable);
    if (c.unreadable) {
      // Set aside byte for byte, so nothing of the old history is lost.
      EXPECT_EQ(read_text(profile() / UNREADABLE_INTEGRATION_HISTORY), c.legacy);
    }
    // An entry without a title is stored with none.
    for (const auto& e : commands::read_integration_history(profile() / commands::INTEGRATION_HISTORY_FOLDER, 10, 0)) {
      // Covers a null title, a missing one and a null in the nine-value form; the unreadable cases
      // store nothing and skip the loop.
      EXPECT_FALSE(e.meeting_title);
    }
  }
}

TEST_F(History, ARetryKeepsWhatOthersAppendedAndAddsNothingTwice) {
  write_text(legacy(), "[" + entry(300, "c") + "," + entry(100, "a") + "]");
  // What an interrupted run put there, then a push appended meanwhile.
  write_text(current(), entry(100, "a") + "\n" + entry(400, "pushed") + "\n");
  ASSERT_TRUE(migrate_integration_history_jsonl(profile()));
  // The entry at 100 is recognised as already stored, c at 300 is added, and the pushed entry at
  // 400 survives, in order of time.
  EXPECT_EQ(stored_sessions(), (std::vector<std::string>{"a", "c", "pushed"}));
  // A store that already holds a legacy entry twice keeps the extra copy.
  write_text(legacy(), "[" + entry(100, "a") + "]");
  write_text(current(), entry(100, "a") + "\n" + entry(100, "a") + "\n");
  ASSERT_TRUE(migrate_integration_history_jsonl(profile()));
  // Two copies in the store against one in the legacy file: none is added and none is taken away.
  EXPECT_EQ(stored_sessions(), (std::vector<std::string>{"a", "a"}));
}

TEST_F(History, ALegacyPathThatIsAFolderOrALinkIsLeftAlone) {
  fs::create_directories(legacy());
  ASSERT_TRUE(migrate_integration_history_jsonl(profile()));
  EXPECT_TRUE(fs::is_directory(legacy()));
  // Removes the empty folder so that a link can take its place.
  fs::remove(legacy());
  write_text(profile() / "elsewhere.json", "[" + entry(1, "x") + "]");
  // The link points at a history that would parse, so following it would have stored session x;
  // the missing store file below shows that it was not followed.
  fs::create_symlink(profile() / "elsewhere.json", legacy());
  ASSERT_TRUE(migrate_integration_history_jsonl(profile()));
  EXPECT_TRUE(fs::is_symlink(legacy()));
  EXPECT_FALSE(fs::exists(current()));
}

TEST_F(History, AppendsFinishATornLastLineFirst) {
  // Twenty bytes of an entry without a line end stand for a write that was cut off.
  write_text(current(), entry(1, "torn").substr(0, 20));
  commands::HistoryEntry pushed;
  pushed.session_id = "next";
  ASSERT_TRUE(commands::append_integration_history(profile(), pushed));
  const std::string text = read_text(current());
  // The byte right after the fragment is the line end that the append put in first. Without it the
  // new entry would be glued to the fragment and neither would parse.
  EXPECT_EQ(text.substr(20, 1), "\n");
  // The fragment stays in the file, but reading skips it.
  EXPECT_EQ(stored_sessions(), (std::vector<std::string>{"next"}));
}

class Contacts : public test::MigrationTest {
 protected:
  void SetUp() override { create_vault(); }
  // Changes only the open vault's keys in memory; the file on disk gains the voice when something
  // saves the vault.
  void add_voice(std::string id, std::string name, std::optional<std::string> email,
                 std::optional<std::string> contact = std::nullopt) {
    auto keys = m_vault->lock_keys();
    vault::Voiceprint voice;
    voice.id = std::move(id);
    voice.display_name = std::move(name);
    voice.email = std::move(email);
    voice.contact_id = std::move(contact);
    keys.slot->voiceprints.push_back(std::move(voice));
  }
  // Reads the open vault, so after restart() and unlock() it shows what reached the disk.
  std::map<std::string, std::optional<std::string>> voice_contacts() {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& v : m_vault->lock_keys().slot->voiceprints) out[v.id] = v.contact_id;
    return out;
  }
  // Takes the contact objects as raw JSON, joined by commas, and replaces the whole file with no
  // deleted contacts in it.
  void write_contacts(std::string_view contacts) {
    write_text(library::contacts_file_path(profile()),
               fmt::format(R"({{"schema_version":1,"contacts":[{}],"deleted":[]}})", contacts));
  }
  std::vector<library::Contact> contacts() { return *library::load_contacts(profile()); }
  // A session labelling cluster 0 with a name and an address, unlinked.
  fs::path labelled(const std::string& id, std::string name, std::optional<std::string> email,
                    std::optional<std::string> contact = std::nullopt) {
    library::testing::FixtureSession s;
    s.session_id = id;
    s.created_at_unix_seconds = 1'700'000'000;
    s.chunk_seconds = {1.0};
    // The placeholder makes the fixture write a label for cluster 0; the update below then
    // overwrites its name, address and contact.
    s.speaker_contacts = {{0, "placeholder"}};
    library::testing::write_fixture_session(sessions(), s);
    const fs::path folder = sessions() / id;
    EXPECT_TRUE(session_store::update_manifest_at(folder, [&](recording::SessionManifest& m) {
      m.speaker_map[0].display_name = name;
      m.speaker_map[0].email = email;
      // Assigned even when empty, which is what removes the placeholder and leaves the label
      // unlinked.
      m.speaker_map[0].contact_id = contact;
    }));
    return folder;
  }
  static std::optional<std::string> label_contact(const fs::path& folder) {
    return session_store::read_manifest_or_none(folder)->speaker_map.at(0).contact_id;
  }
};

TEST_F(Contacts, VoicesGetContactsByAddressNameOrANewOne) {
  write_contacts(R"({"id":"c-ana","display_name":"Ana Lima","emails":["ANA@x.org"],"created_at_unix_seconds":1},)"
                 R"({"id":"c-bo","display_name":"Bo","emails":[],"created_at_unix_seconds":1})");
  // Matches c-ana by address once spaces and case are ignored, although the name fits no contact.
  add_voice("v-mail", "Someone Else", " ana@X.org ");
  // Matches c-bo by name, and its address, trimmed, is added to that contact.
  add_voice("v-bo", "bo", std::string("bo@y.org "));
  // No contact has this name, so one is made; the next voice has the same name apart from spaces
  // and case and must share it.
  add_voice("v-new1", "  Cy  ", std::nullopt);
  add_voice("v-new2", "cY", std::nullopt);
  // Already linked, so it keeps c-kept even though its name matches c-ana.
  add_voice("v-linked", "Ana Lima", std::nullopt, "c-kept");
  ASSERT_TRUE(migrate_contacts_from_voiceprints(profile(), *m_vault));

  const auto linked = voice_contacts();
  EXPECT_EQ(linked.at("v-mail"), "c-ana");
  EXPECT_EQ(linked.at("v-bo"), "c-bo");
  EXPECT_EQ(linked.at("v-linked"), "c-kept");
  ASSERT_TRUE(linked.at("v-new1"));
  EXPECT_EQ(linked.at("v-new1"), linked.at("v-new2"));
  const auto stored = contacts();
  // The two contacts from the file plus a single new one for both Cy voices.
  ASSERT_EQ(stored.size(), 3u);
  const auto bo = std::find_if(stored.begin(), stored.end(), [](const auto& c) { return c.id == "c-bo"; });
  EXPECT_EQ(bo->emails, std::vector<std::string>{"bo@y.org"});
  // Every contact a stored voice names is in contacts.json, also after the
  // vault is opened again from disk.
  restart();
  unlock();
  for (const auto& [voice, contact] : voice_contacts()) {
    // This voice's c-kept was never in contacts.json, and the migration neither checks nor repairs
    // existing links.
    if (voice == "v-linked") continue;
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const auto& c) { return c.id == *contact; })) << voice;
  }
}

TEST_F(Contacts, LabelsLinkByAddressThenByName) {
  write_contacts(R"({"id":"c-ana","display_name":"Ana","emails":["ana@x.org"],"created_at_unix_seconds":1},)"
                 R"({"id":"c-bo","display_name":"Bo","emails":[],"created_at_unix_seconds":1})");
  const fs::path by_mail = labelled("by-mail", "Whoever", std::string(" ANA@x.org"));
  // The address belongs to no contact, so the match falls through to the name, again ignoring
  // spaces and case.
  const fs::path by_name = labelled("by-name", " bo ", std::string("nobody@z.org"));
  // Matches nothing and stays unlinked. Unlike a voice, a label gets no new contact, so the count
  // below stays at 2.
  const fs::path none = labelled("none", "Zed", std::nullopt);
  // The name would match c-ana, but a label that already has a contact is left as it is.
  const fs::path kept = labelled("kept", "Ana", std::nullopt, std::string("c-other"));
  const std::string kept_text = read_text(kept / "manifest.json");
  const std::string none_text = read_text(none / "manifest.json");
  ASSERT_TRUE(migrate_contacts_from_voiceprints(profile(), *m_vault));
  EXPECT_EQ(label_contact(by_mail), "c-ana");
  EXPECT_EQ(label_contact(by_name), "c-bo");
  EXPECT_FALSE(label_contact(none));
  // Comparing the whole text shows that a manifest with nothing to link is not even written again.
  EXPECT_EQ(read_text(kept / "manifest.json"), kept_text);
  EXPECT_EQ(read_text(none / "manifest.json"), none_text);
  // Without voices to link the vault is not rewritten.
  EXPECT_EQ(contacts().size(), 2u);
}

TEST_F(Contacts, ALockedVaultFailsAndWritesNothing) {
  add_voice("v", "Dee", std::nullopt);
  const std::string vault_text = read_text(vault::vault_path(profile()));
  // Emptying the slot is what a locked vault looks like; the voice added above goes with it.
  m_vault->lock_keys().slot.reset();
  auto result = migrate_contacts_from_voiceprints(profile(), *m_vault);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), foundation::AppErrorKind::VaultLocked);
  // The lock is noticed before any contact is written, so no half-finished state is left behind.
  EXPECT_FALSE(fs::exists(library::contacts_file_path(profile())));
  EXPECT_EQ(read_text(vault::vault_path(profile())), vault_text);
}

}  // namespace
}  // namespace tavik::migrations
