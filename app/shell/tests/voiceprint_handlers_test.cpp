// The enrolled-voice commands through the dispatcher the application
// registers them on, over a sealed profile and a real vault: what each
// answers, what reads back from keys.vault.json, contacts.json and the
// session's manifest, and the events sent.

#include <gtest/gtest.h>

#include <mutex>

#include "fake_page.h"
#include "library_command_fixture.h"
#include "shell_test_values.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/library_events.h"
#include "tavik/library/library_rows.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/shell/library_handlers.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/voiceprint_store.h"
#include "voiceprint_bodies.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;
using foundation::AppError;
using testing::err;

// Takes plain floats and stores them encoded, as the vault record holds them. The time is derived
// from the speaker, so speaker 2 gets 102, and samples of different speakers in one test can be
// told apart. The model defaults to the current one; a test names another model to get a sample
// that the listing must leave out.
vault::Sample sample(std::optional<std::string> session, std::uint32_t speaker, std::vector<float> values,
                     std::string model = std::string(vault::CURRENT_EMBEDDING_MODEL)) {
  vault::Sample s;
  s.session = std::move(session);
  s.speaker = speaker;
  s.model = std::move(model);
  s.v = vault::encode_sample_vector(values);
  s.at = 100 + speaker;
  return s;
}

// The creation time is fixed so that the listing's JSON can be compared as one whole string.
// Email, session ids, samples and the update time stay unset until a test fills them.
vault::Voiceprint voice(std::string id, std::string name, std::optional<std::string> contact = std::nullopt) {
  vault::Voiceprint v;
  v.id = std::move(id);
  v.display_name = std::move(name);
  v.created_at_unix_seconds = 1700000000;
  v.contact_id = std::move(contact);
  return v;
}

// Voice and confidence are set independently, because the detach tests need a confidence without a
// voice and a voice without a confidence.
recording::SpeakerLabel label(std::uint32_t cluster, std::string name, std::optional<std::string> voiceprint,
                              std::optional<float> confidence) {
  recording::SpeakerLabel l;
  l.cluster_id = cluster;
  l.display_name = std::move(name);
  l.voiceprint_id = std::move(voiceprint);
  l.match_confidence = confidence;
  return l;
}

// Tests write through the host's live vault with store() and read back through stored(), which
// unlocks the file into a vault state of its own. An expectation on stored() therefore shows what
// reached the disk, not what the host still has in memory. The passphrase given to the fixture
// must be the one stored() unlocks with.
class VoiceprintCommands : public testing::LibraryCommandTest {
 protected:
  VoiceprintCommands() : LibraryCommandTest(testing::STRONG_PASSPHRASE) {}

  // Replaces the whole voice list rather than adding to it. The vault must be unlocked, since the
  // key slot is dereferenced unchecked. A failed ASSERT here only returns from this helper, and
  // the calling test runs on.
  void store(std::vector<vault::Voiceprint> voiceprints) {
    {
      // The inner scope ends this lock before the vault is handed to the save below, so this
      // thread does not hold the keys while they are written.
      auto keys = m_host->vault->lock_keys();
      keys.slot->voiceprints = std::move(voiceprints);
    }
    ASSERT_TRUE(vault::save_vault_keys(m_profile.path(), *m_host->vault));
  }

  // The record as the next unlock reads it from keys.vault.json.
  vault::DecryptedKeys stored() {
    // A separate state keeps the read independent of the host's vault, so stored() also works
    // after lock() and neither locks nor unlocks the host.
    vault::VaultState fresh;
    EXPECT_TRUE(vault::unlock_vault(m_profile.path(), fresh, testing::STRONG_PASSPHRASE));
    auto keys = fresh.lock_keys();
    // After a failed unlock the slot may be empty; the test then has its recorded failure and an
    // empty record to compare instead of a bad dereference.
    return keys.slot.value_or(vault::DecryptedKeys{});
  }

  // Resets the in-memory vault only. The file stays, so a test can still check afterwards that a
  // refused command wrote nothing.
  void lock() { vault::reset_vault_state(*m_host->vault); }

  // Writes a manifest and nothing else into the session folder. Labels keep the order given, and
  // tests index the map by position: cluster 1 is usually entry 0.
  fs::path write_session(const std::string& id, std::vector<recording::SpeakerLabel> labels) {
    const fs::path folder = m_profile.sessions() / id;
    recording::SessionManifest manifest;
    manifest.session_id = id;
    manifest.sample_rate = 16000;
    manifest.speaker_map = std::move(labels);
    fs::create_directories(folder);
    EXPECT_TRUE(sealfile::write_session_file(folder / "manifest.json", session_store::encode_manifest(manifest).value()));
    return folder;
  }

  // Reads the manifest from disk on each call, so it shows what a command saved and not a copy
  // taken earlier.
  std::vector<recording::SpeakerLabel> speaker_map(const std::string& id) {
    return session_store::read_manifest(m_profile.sessions() / id).value().manifest.speaker_map;
  }

};

// Ana has three samples, but one is from another model, so she lists 2 samples of dimension 3. Bo
// has only a sample from another model and lists 0 and 0, yet still appears. The session count
// follows session_ids, not samples: Ana's samples name three sessions and she lists 2.
TEST_F(VoiceprintCommands, ListCountsOnlyTheCurrentModelsVectors) {
  EXPECT_EQ(call("list_voiceprints"), R"({"ok":[]})");
  vault::Voiceprint ana = voice("v-ana", "Ana", "c1");
  ana.email = "ana@example.com";
  ana.session_ids = {"s1", "s2"};
  ana.samples = {sample("s1", 1, {1.0f, 2.0f, 3.0f}), sample("s2", 2, {1.0f, 2.0f, 3.0f}),
                 sample("s3", 3, {1.0f}, "another-model")};
  vault::Voiceprint other = voice("v-bo", "Bo");
  other.samples = {sample("s1", 4, {1.0f}, "another-model")};
  store({ana, other});
  // Comparing the complete text also pins the field order and that a missing email is written as
  // null rather than left out.
  EXPECT_EQ(call("list_voiceprints"),
            R"({"ok":[{"id":"v-ana","display_name":"Ana","email":"ana@example.com","created_at_unix_seconds":1700000000,)"
            R"("session_count":2,"vector_dim":3,"sample_count":2},)"
            R"({"id":"v-bo","display_name":"Bo","email":null,"created_at_unix_seconds":1700000000,)"
            R"("session_count":0,"vector_dim":0,"sample_count":0}]})");
  EXPECT_EQ(events(), std::vector<std::string>{});
  lock();
  // A locked vault must answer with an error; an empty list would look the same as having no
  // enrolled voices.
  EXPECT_EQ(call("list_voiceprints"), err(AppError::vault_locked()));
}

TEST_F(VoiceprintCommands, RenameTrimsClearsTheEmailAndReadsBack) {
  vault::Voiceprint bo = voice("v-bo", "Bo");
  bo.email = "bo@example.com";
  store({bo});
  // In the raw string the \t is left for the JSON parser, which turns it into a real tab. Both
  // ends are trimmed and the inner space is kept. An email of blanks clears the stored address.
  EXPECT_EQ(call("rename_voiceprint", R"({"req":{"id":"v-bo","display_name":"  Bo Lund\t","email":"   "}})"),
            R"({"ok":null})");
  const vault::DecryptedKeys keys = stored();
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].display_name, "Bo Lund");
  EXPECT_EQ(keys.voiceprints[0].email, std::nullopt);
  // Only its presence is checked, as the value depends on the clock. The helper leaves it unset,
  // so the rename must have written it.
  EXPECT_TRUE(keys.voiceprints[0].updated_at_unix_seconds.has_value());

  const auto before = stored();
  // Bad requests: refused before anything changes.
  EXPECT_EQ(call("rename_voiceprint", R"({"req":{"id":"nope","display_name":"X"}})"),
            err(AppError::config("no voiceprint nope")));
  // The missing name fails while the arguments are read. Only the start of the answer is compared,
  // which leaves the detail after it free to change.
  EXPECT_TRUE(call("rename_voiceprint", R"({"req":{"id":"v-bo"}})").starts_with(R"({"err":"invalid args `req`)"));
  EXPECT_EQ(stored(), before);
  lock();
  // The name check comes before the vault's.
  EXPECT_EQ(call("rename_voiceprint", R"({"req":{"id":"v-bo","display_name":"   "}})"),
            err(AppError::config("display name is required")));
  EXPECT_EQ(call("rename_voiceprint", R"({"req":{"id":"v-bo","display_name":"Bo"}})"), err(AppError::vault_locked()));
}

// The contact's address and the request's differ only in letter case, so they count as one
// address: the contact keeps its single entry in its first spelling and only its name changes.
TEST_F(VoiceprintCommands, RenameOfAContactsVoiceRenamesTheContactWithoutASecondAddress) {
  const std::string contact = library::ensure_contact(m_profile.path(), "Ana", "Ana@Example.com").value();
  store({voice("v-ana", "Ana", contact)});
  EXPECT_EQ(call("rename_voiceprint", R"({"req":{"id":"v-ana","display_name":"Ana Lima","email":"ana@example.com"}})"),
            R"({"ok":null})");
  const auto contacts = library::load_contacts(m_profile.path()).value();
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].display_name, "Ana Lima");
  EXPECT_EQ(contacts[0].emails, std::vector<std::string>{"Ana@Example.com"});
  // The voice's own email takes the spelling of the request, unlike the contact's.
  EXPECT_EQ(stored().voiceprints[0].email, "ana@example.com");
}

TEST_F(VoiceprintCommands, DeleteLeavesATombstoneAndNeverTouchesSessions) {
  store({voice("v-ana", "Ana"), voice("v-bo", "Bo")});
  write_session("s1", {label(1, "Ana", "v-ana", 0.9f)});
  const auto file_before = stored();
  // An unknown id is refused with an error, and the whole stored record is compared to show that
  // no tombstone was left for it.
  EXPECT_EQ(call("delete_voiceprint", R"({"id":"nope"})"), err(AppError::config("no voiceprint nope")));
  EXPECT_EQ(stored(), file_before);

  EXPECT_EQ(call("delete_voiceprint", R"({"id":"v-ana"})"),
            R"({"ok":{"removed_voiceprints":["v-ana"],"removed_contact":null}})");
  const vault::DecryptedKeys keys = stored();
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].id, "v-bo");
  ASSERT_EQ(keys.voice_deleted.size(), 1u);
  EXPECT_EQ(keys.voice_deleted[0].id, "v-ana");
  // The session still names the deleted voice. Code that reads a speaker map must therefore expect
  // ids that are no longer in the vault.
  EXPECT_EQ(speaker_map("s1")[0].voiceprint_id, "v-ana");

  lock();
  EXPECT_EQ(call("delete_voiceprint", R"({"id":"v-bo"})"), err(AppError::vault_locked()));
  EXPECT_EQ(stored(), keys);
}

// Deleting one voice of a contact removes each voice linked to that contact, and the contact too.
// Bo's voice is stored between Ana's two, so the result shows that the choice goes by contact id
// and not by position.
TEST_F(VoiceprintCommands, DeletingAContactsVoiceTakesTheContactAndItsVoicesOnly) {
  const std::string ana = library::ensure_contact(m_profile.path(), "Ana", std::nullopt).value();
  const std::string bo = library::ensure_contact(m_profile.path(), "Bo", std::nullopt).value();
  vault::Voiceprint late = voice("v-ana-2", "Ana", ana);
  late.samples = {sample("s9", 1, {1.0f})};
  late.samples[0].at = 4102444800;  // a sample newer than the deletion
  store({voice("v-ana-1", "Ana", ana), voice("v-bo", "Bo", bo), late});
  write_session("s1", {label(1, "Ana", "v-ana-1", 0.8f)});

  // The request names only v-ana-1, but the answer lists both removed ids in stored order,
  // together with the id of the removed contact.
  EXPECT_EQ(call("delete_voiceprint", R"({"id":"v-ana-1"})"),
            R"({"ok":{"removed_voiceprints":["v-ana-1","v-ana-2"],"removed_contact":")" + ana + R"("}})");
  const vault::DecryptedKeys keys = stored();
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].id, "v-bo");
  ASSERT_EQ(keys.voice_deleted.size(), 2u);
  EXPECT_EQ(keys.voice_deleted[1].id, "v-ana-2");
  // The tombstone takes the time of the voice's newest sample here, because that lies after the
  // moment of deletion. With the clock's time it would be older than the sample it covers.
  EXPECT_EQ(keys.voice_deleted[1].at, 4102444800);
  const auto contacts = library::load_contacts(m_profile.path()).value();
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].id, bo);
  EXPECT_EQ(speaker_map("s1")[0].voiceprint_id, "v-ana-1");
}

// Both samples come from the same voice and session and differ only in speaker, so the test shows
// that detaching cluster 1 spares what speaker 2 gave.
TEST_F(VoiceprintCommands, DetachRemovesTheClustersSamplesThenTheLink) {
  vault::Voiceprint ana = voice("v-ana", "Ana");
  ana.session_ids = {"s1"};
  ana.samples = {sample("s1", 1, {1.0f}), sample("s1", 2, {2.0f})};
  store({ana});
  write_session("s1", {label(1, "Ana", "v-ana", 0.9f), label(2, "Bo", std::nullopt, 0.7f)});
  const std::string changed = R"(library:changed {"kind":"updated","session_id":"s1"})";

  // The vault's keys gone (the session's content key still held, so the
  // manifest reads): nothing changes, the link stays for a retry, no event.
  const vault::DecryptedKeys held = *m_host->vault->lock_keys().slot;
  // The copy above was taken through a temporary lock that ended with its statement. It lets the
  // test put the keys back below without a new unlock.
  m_host->vault->clear_keys();
  EXPECT_EQ(call("detach_speaker_voiceprint", R"({"sessionId":"s1","clusterId":1})"), err(AppError::vault_locked()));
  EXPECT_EQ(speaker_map("s1")[0].voiceprint_id, "v-ana");
  EXPECT_EQ(speaker_map("s1")[0].match_confidence, 0.9f);
  EXPECT_EQ(events(), std::vector<std::string>{});
  m_host->vault->set_keys(held);

  EXPECT_EQ(call("detach_speaker_voiceprint", R"({"sessionId":"s1","clusterId":1})"), R"({"ok":null})");
  auto map = speaker_map("s1");
  EXPECT_EQ(map[0].voiceprint_id, std::nullopt);
  EXPECT_EQ(map[0].match_confidence, std::nullopt);
  // Detaching clears the voice and its confidence, but the name shown for the speaker stays.
  EXPECT_EQ(map[0].display_name, "Ana");
  EXPECT_EQ(map[1].match_confidence, 0.7f);
  vault::DecryptedKeys keys = stored();
  ASSERT_EQ(keys.voiceprints[0].samples.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].samples[0].speaker, 2u);
  // The session remains listed for the voice, which still has speaker 2's sample from it.
  EXPECT_EQ(keys.voiceprints[0].session_ids, std::vector<std::string>{"s1"});
  // Besides dropping the sample, the command records which voice, session and speaker were
  // removed. The run id is empty because the helper's manifest has none.
  ASSERT_EQ(keys.voice_removed.size(), 1u);
  EXPECT_EQ(keys.voice_removed[0].voice, "v-ana");
  EXPECT_EQ(keys.voice_removed[0].session, "s1");
  EXPECT_EQ(keys.voice_removed[0].diarization_id, std::nullopt);
  EXPECT_EQ(keys.voice_removed[0].speaker, 1u);
  EXPECT_EQ(events(), std::vector<std::string>{changed});

  // A confidence without a voice: cleared, the store untouched.
  EXPECT_EQ(call("detach_speaker_voiceprint", R"({"sessionId":"s1","clusterId":2})"), R"({"ok":null})");
  EXPECT_EQ(speaker_map("s1")[1].match_confidence, std::nullopt);
  // Cluster 2 had no voice to remove, so no second removal record may appear.
  EXPECT_EQ(stored(), keys);
  // No entry at all: succeeds, still renders and tells the library.
  EXPECT_EQ(call("detach_speaker_voiceprint", R"({"sessionId":"s1","clusterId":7})"), R"({"ok":null})");
  // One event for each of the three successful calls; the refused call at the start added none.
  EXPECT_EQ(events().size(), 3u);
}

// The store is empty, so the session's link points to a voice that no longer exists.
TEST_F(VoiceprintCommands, DetachRefusesBadCallsAndKeepsADeletedVoicesMarker) {
  store({});
  write_session("s1", {label(1, "Ana", "v-gone", std::nullopt)});
  EXPECT_EQ(call("detach_speaker_voiceprint", R"({"sessionId":"nope","clusterId":1})"),
            err(AppError::session_not_found("nope")));
  // Cluster ids must fit an unsigned 32-bit number: -1 is just below the range and 4294967296 just
  // above it. The third call leaves the id out.
  for (const std::string_view bad : {R"({"sessionId":"s1","clusterId":-1})", R"({"sessionId":"s1","clusterId":4294967296})",
                                     R"({"sessionId":"s1"})"}) {
    EXPECT_TRUE(call("detach_speaker_voiceprint", bad).starts_with(R"({"err":)")) << bad;
  }
  EXPECT_EQ(events(), std::vector<std::string>{});
  EXPECT_EQ(speaker_map("s1")[0].voiceprint_id, "v-gone");

  EXPECT_EQ(call("detach_speaker_voiceprint", R"({"sessionId":"s1","clusterId":1})"), R"({"ok":null})");
  const vault::DecryptedKeys keys = stored();
  // The removal is recorded even though the vault holds no voice of that id.
  ASSERT_EQ(keys.voice_removed.size(), 1u);
  EXPECT_EQ(keys.voice_removed[0].voice, "v-gone");
}

// The origin's session id is used only when the manifest has both a non-empty device and an origin
// session. With phone-1 and p-7 the reference names p-7; if either is missing or the device is
// empty, it names the local s1.
TEST_F(VoiceprintCommands, SampleRefNamesImportedSessionsByTheirOrigin) {
  struct Case {
    std::string name;
    std::optional<std::string> device;
    std::optional<std::string> origin_session;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"local", std::nullopt, std::nullopt, "s1"},
      {"imported", "phone-1", "p-7", "p-7"},
      {"imported without its id", "phone-1", std::nullopt, "s1"},
      {"empty device", "", "p-7", "s1"},
  };
  // Each case overwrites the manifest of the same session s1, so only the origin fields differ
  // between cases.
  for (const Case& c : cases) {
    const fs::path folder = m_profile.sessions() / "s1";
    fs::create_directories(folder);
    recording::SessionManifest manifest;
    manifest.session_id = "s1";
    manifest.sample_rate = 16000;
    manifest.diarization_id = "run-4";
    manifest.origin_device = c.device;
    // The origin session is kept among the manifest's extra keys, and the key is left out entirely
    // when the case has none.
    if (c.origin_session) manifest.extra["origin_session"] = json::Value(*c.origin_session);
    ASSERT_TRUE(sealfile::write_session_file(folder / "manifest.json", session_store::encode_manifest(manifest).value()));
    EXPECT_EQ(speaker_sample_ref(folder, "s1", 3), (vault::SpeakerRef{c.expected, "run-4", 3u, std::nullopt}))
        << c.name;
  }
  // A legacy run is no run.
  recording::SessionManifest legacy;
  legacy.session_id = "s2";
  legacy.diarization_id = "legacy";
  fs::create_directories(m_profile.sessions() / "s2");
  ASSERT_TRUE(sealfile::write_session_file(m_profile.sessions() / "s2" / "manifest.json",
                                           session_store::encode_manifest(legacy).value()));
  EXPECT_EQ(speaker_sample_ref(m_profile.sessions() / "s2", "s2", 1),
            (vault::SpeakerRef{"s2", std::nullopt, 1u, std::nullopt}));
  // A manifest that cannot be read is no failure: the reference falls back to the id passed in,
  // without a run.
  EXPECT_EQ(speaker_sample_ref(m_profile.sessions() / "missing", "m", 2),
            (vault::SpeakerRef{"m", std::nullopt, 2u, std::nullopt}));
}

}  // namespace
}  // namespace tavik::shell
