// Enrolment and matching through the dispatcher the application registers
// them on, over a sealed profile, a real vault at the test sealing cost,
// sessions of tone voices and the generated voiceprint models: a voice
// enrolled in one session names the same voice in the next (at finalize
// and in the rematch sweep), bad requests change nothing, and the vault
// step's same-person rule as a table.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "diarize_wiring.h"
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
#include "tavik/session_store/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/shell/library_handlers.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/voiceprint_store.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"
#include "voiceprint_enrolment.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;
using foundation::AppError;
using transcript::TrackKind;
using voiceprints_testing::TONE_HZ;

// Length of the one chunk in each test session, shared by the generated audio and the manifest.
// The transcript's segments end at 40000 ms and so lie inside it.
constexpr std::uint32_t CHUNK_MS = 60000;

using testing::err;

// Times are in milliseconds, and the speaker is the cluster number that enrolment requests name as
// cluster_id.
transcript::Segment enrol_segment(std::uint32_t start_ms, std::uint32_t end_ms, std::string text,
                                  std::uint32_t speaker) {
  transcript::Segment s;
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.text = std::move(text);
  s.speaker_id = speaker;
  return s;
}

// A file that cannot be opened gives an empty string and no failure, so use it on files known to
// exist; two missing files would compare as equal.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets its own profile and vault from the base fixture and writes the sessions it needs.
// Results are checked on disk, in the manifests and the vault file, as well as in the answers.
class EnrolCommands : public testing::LibraryCommandTest {
 protected:
  EnrolCommands() : LibraryCommandTest(testing::STRONG_PASSPHRASE) {
    // Points matching at the generated models and removes a threshold set in the developer's
    // environment, which could change which voices match.
    m_env.set("TAVIK_VOICEPRINT_DIR", testing::voiceprint_model_folder().string());
    m_env.unset("TAVIK_VOICEPRINT_THRESHOLD");
  }

  // Opens the vault file with a new state, so it shows what was saved and not what m_host->vault
  // holds in memory. This is why it still works after a test has cleared the host's keys. If the
  // unlock fails, the result is an empty set of keys.
  vault::DecryptedKeys stored() {
    vault::VaultState fresh;
    EXPECT_TRUE(vault::unlock_vault(m_profile.path(), fresh, testing::STRONG_PASSPHRASE));
    auto keys = fresh.lock_keys();
    return keys.slot.value_or(vault::DecryptedKeys{});
  }

  // Writes 16 kHz mono 16-bit audio, the rate the manifest states. Its ASSERTs end this helper and
  // not the test.
  void write_audio(const fs::path& path, double hz) {
    fs::create_directories(path.parent_path());
    const auto pcm = voiceprints_testing::to_pcm16(
        voiceprints_testing::pulsed_voice(hz, CHUNK_MS, 0.3f, CHUNK_MS, 0));
    auto writer = session_store::create_session_audio_file_locked(path, sealfile::WavSpec{16000, 1, 16});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(voiceprints_testing::pcm16_bytes(pcm)));
    // Finishing uses up the writer, hence the move; nothing may be written through it afterwards.
    ASSERT_TRUE(std::move(*writer).finish());
  }

  // Cluster 0 speaks a low tone on the microphone, cluster 1 a higher one
  // on the system track. With a run id the meta can name speakers.
  fs::path write_session(const std::string& id, bool with_run = true) {
    // Writes the manifest, one chunk of audio per track and the transcript, as a recorded and
    // diarized session would have them. Calling it again with another id gives a second session
    // with the same two voices, which is what the matching tests need.
    const fs::path folder = m_profile.sessions() / id;
    recording::SessionManifest manifest;
    manifest.session_id = id;
    manifest.sample_rate = 16000;
    recording::ChunkManifest chunk;
    chunk.index = 1;
    chunk.mic_wav_relative = session_store::chunk_file_relative(1, session_store::MIC_WAV);
    chunk.system_wav_relative = session_store::chunk_file_relative(1, session_store::SYSTEM_WAV);
    // At 16 kHz a millisecond has 16 samples, so 60000 ms gives 960000.
    chunk.audio_samples = std::uint64_t{CHUNK_MS} * 16;
    manifest.chunks.push_back(chunk);
    // AMetaFailureStillRendersAndTellsThePage leaves the run id out to make the last part of an
    // enrolment fail.
    if (with_run) manifest.diarization_id = "run-" + id;
    fs::create_directories(folder);
    EXPECT_TRUE(sealfile::write_session_file(folder / "manifest.json", session_store::encode_manifest(manifest).value()));
    write_audio(folder / chunk.mic_wav_relative, TONE_HZ[0]);
    write_audio(folder / chunk.system_wav_relative, TONE_HZ[1]);
    transcript::SessionTranscript document;
    document.session_id = id;
    transcript::ChunkTranscript words;
    words.chunk_index = 1;
    // The turns alternate and do not overlap: system 0 to 6 s, microphone 10 to 16 s, system 24 to
    // 30 s, microphone 34 to 40 s. Each cluster therefore speaks on one track, with one tone.
    words.tracks.push_back({TrackKind::System,
                            chunk.system_wav_relative,
                            {enrol_segment(0, 6000, "hello there", 1), enrol_segment(24000, 30000, "and more", 1)}});
    words.tracks.push_back(
        {TrackKind::Mic,
         chunk.mic_wav_relative,
         {enrol_segment(10000, 16000, "good morning", 0), enrol_segment(34000, 40000, "yes indeed", 0)}});
    document.chunks.push_back(words);
    EXPECT_TRUE(sealfile::write_session_file(folder / "transcript.json",
                                             transcript::serialize_session_transcript(document).value()));
    return folder;
  }

  // Reads the manifest from disk at each call, so a test sees labels as soon as a command has
  // saved them.
  std::vector<recording::SpeakerLabel> speaker_map(const std::string& id) {
    return session_store::read_manifest(m_profile.sessions() / id).value().manifest.speaker_map;
  }

  tavik::testing::ScopedEnv m_env;
};

// Follows one voice through three sessions: enrolled in s1, named at finalize in s2 and by the
// sweep in s3. The counts in the later parts depend on the sessions labelled before them.
TEST_F(EnrolCommands, AnEnrolledVoiceNamesItsNextSessionsAtFinalizeAndInTheSweep) {
  write_session("s1");
  const std::string answer = call("enroll_voiceprint_from_speaker",
                                  R"({"req":{"session_id":"s1","display_name":"  Ana  ","email":"ana@example.com",)"
                                  R"("cluster_id":0}})");
  const auto parsed = json::parse(answer).value();
  ASSERT_TRUE(parsed.find("ok")) << answer;
  const std::string id = parsed.find("ok")->find("voiceprint_id")->as_string();
  EXPECT_EQ(id.size(), 36u);
  // Rebuilds the whole answer from the two values that may vary, the id and the vector size, so an
  // extra field or a changed order fails.
  EXPECT_EQ(answer, R"({"ok":{"voiceprint_id":")" + id + R"(","vector_dim":)" +
                        std::to_string(parsed.find("ok")->find("vector_dim")->as_u64()) + R"(,"samples_ms":30000}})");
  EXPECT_EQ(events(), std::vector<std::string>{R"(library:changed {"kind":"updated","session_id":"s1"})"});
  // The name was sent with spaces around it and must be stored without them.
  EXPECT_NE(call("list_voiceprints").find(R"("display_name":"Ana","email":"ana@example.com")"), std::string::npos);
  const auto contacts = library::load_contacts(m_profile.path()).value();
  ASSERT_EQ(contacts.size(), 1u);
  const auto labels = speaker_map("s1");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].display_name, "Ana");
  EXPECT_EQ(labels[0].voiceprint_id, id);
  EXPECT_EQ(labels[0].contact_id, contacts[0].id);
  // A label made by enrolment has no confidence, while the label that matching gives s2 below has
  // one. This tells a name the user gave from one that was found.
  EXPECT_FALSE(labels[0].match_confidence);
  // write_session makes no transcript.md, so the file shows that enrolment rendered the session
  // again.
  EXPECT_TRUE(fs::exists(m_profile.sessions() / "s1" / "transcript.md"));
  const vault::DecryptedKeys keys = stored();
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  // The sample records the session, the diarization run and the cluster it was taken from.
  ASSERT_EQ(keys.voiceprints[0].samples.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].samples[0].session, "s1");
  EXPECT_EQ(keys.voiceprints[0].samples[0].diarization_id, "run-s1");
  EXPECT_EQ(keys.voiceprints[0].samples[0].speaker, 0u);

  // Finalize of a second session names the same voice, and its label gate
  // waits only for the other speaker.
  write_session("s2");
  const auto match = finalize_match_hook(m_host->state, m_host->vault);
  const auto gate = finalize_label_gate_hook(m_host->state);
  // The hook answers how many clusters it named. Cluster 0 has the enrolled tone; cluster 1 has
  // another one and stays without a label.
  EXPECT_EQ(match("s2").value(), 1u);
  const auto named = speaker_map("s2");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].cluster_id, 0u);
  EXPECT_EQ(named[0].voiceprint_id, id);
  EXPECT_TRUE(named[0].match_confidence);
  // The gate lists the clusters that still lack a name. Cluster 0 was named just above, so 1 is
  // left.
  EXPECT_EQ(gate("s2").value(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(gate("nope").error().kind(), finalize::FinalizeErrorKind::SessionNotFound);
  // A match also adds the session to the voice's list and saves the vault.
  EXPECT_EQ(stored().voiceprints[0].session_ids, (std::vector<std::string>{"s1", "s2"}));

  // The sweep names the third session and nothing it named before.
  write_session("s3");
  // Three sessions are scanned, but s1 and s2 already have their label for cluster 0, so the one
  // new match is in s3.
  EXPECT_EQ(call("rematch_all_sessions"), R"({"ok":{"sessions_scanned":3,"clusters_matched":1}})");
  EXPECT_EQ(speaker_map("s3").size(), 1u);
  // Taken after the first sweep, which had s3 to save, so the comparison below covers the second
  // sweep alone.
  const std::string vault_bytes = file_bytes(vault::vault_path(m_profile.path()));
  EXPECT_EQ(call("rematch_all_sessions"), R"({"ok":{"sessions_scanned":3,"clusters_matched":0}})");
  EXPECT_EQ(file_bytes(vault::vault_path(m_profile.path())), vault_bytes) << "no list changed: no save";
}

// Here the clusters come from running diarize_session and not from the written transcript. The
// check goes by the voiceprint id and leaves the cluster number open.
TEST_F(EnrolCommands, DiarizeSessionNamesTheNewClustersFromTheEnrolledVoices) {
  write_session("s1");
  const auto enrolled = json::parse(call("enroll_voiceprint_from_speaker",
                                         R"({"req":{"session_id":"s1","display_name":"Ana","cluster_id":0}})"))
                            .value();
  ASSERT_TRUE(enrolled.find("ok"));
  const std::string id = enrolled.find("ok")->find("voiceprint_id")->as_string();
  write_session("s2");
  const std::string answer = call("diarize_session", R"({"sessionId":"s2"})");
  ASSERT_TRUE(answer.starts_with(R"({"ok":)")) << answer;
  const auto labels = speaker_map("s2");
  // The session has two voices and one of them is enrolled, so one label is expected.
  ASSERT_EQ(labels.size(), 1u) << answer;
  EXPECT_EQ(labels[0].voiceprint_id, id);
  EXPECT_TRUE(labels[0].match_confidence);
}

TEST_F(EnrolCommands, AFailedSaveAfterAMatchIsAWarningAndTheNamesStand) {
  write_session("s1");
  ASSERT_TRUE(call("enroll_voiceprint_from_speaker",
                   R"({"req":{"session_id":"s1","display_name":"Ana","cluster_id":0}})")
                  .starts_with(R"({"ok":)"));
  write_session("s2");
  const std::string vault_bytes = file_bytes(vault::vault_path(m_profile.path()));
  // Without the passphrase the vault cannot be saved, but its keys stay open, so matching still
  // finds the voice. It is cleared after the enrolment, which has to save.
  m_host->vault->clear_passphrase();
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  // The hook still reports one named cluster: the label is in the session's manifest, and the
  // failed vault save does not undo it.
  EXPECT_EQ(finalize_match_hook(m_host->state, m_host->vault)("s2").value(), 1u);
  EXPECT_EQ(speaker_map("s2").size(), 1u);
  EXPECT_EQ(file_bytes(vault::vault_path(m_profile.path())), vault_bytes);
  bool warned = false;
  // Looks for the start of the message, which names the session, and leaves the reason after the
  // colon open.
  for (const auto& record : log.records()) {
    warned = warned || (record.level == base::LogLevel::Warn &&
                        record.message.starts_with("voiceprint match: saving the voices found in session s2: "));
  }
  EXPECT_TRUE(warned);
}

// Both sides change the same vault. Whichever saves last must keep the other's change, so at the
// end Ana has s2 in her list and Bo exists.
TEST_F(EnrolCommands, MatchingAndEnrolmentSavingAtOnceLeaveTheNewestRecord) {
  write_session("s1");
  ASSERT_TRUE(call("enroll_voiceprint_from_speaker",
                   R"({"req":{"session_id":"s1","display_name":"Ana","cluster_id":0}})")
                  .starts_with(R"({"ok":)"));
  write_session("s2");
  std::string enrolled;
  // The thread writes to a local captured by reference, so enrolled may be read only after the
  // join.
  std::thread enrol([&] {
    enrolled = call("enroll_voiceprint_from_speaker", R"({"req":{"session_id":"s1","display_name":"Bo","cluster_id":1}})");
  });
  const auto matched = finalize_match_hook(m_host->state, m_host->vault)("s2");
  // Joined before the next ASSERT, because leaving the test with a joinable thread would end the
  // whole program.
  enrol.join();
  EXPECT_TRUE(enrolled.starts_with(R"({"ok":)")) << enrolled;
  // Checks success and not the count. If Bo is saved before the match runs, cluster 1 of s2 can be
  // named too, so the number depends on timing; Bo's session list is left unchecked for the same
  // reason.
  ASSERT_TRUE(matched);
  const vault::DecryptedKeys keys = stored();
  ASSERT_EQ(keys.voiceprints.size(), 2u);
  EXPECT_EQ(keys.voiceprints[0].display_name, "Ana");
  EXPECT_EQ(keys.voiceprints[0].session_ids, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(keys.voiceprints[1].display_name, "Bo");
}

TEST_F(EnrolCommands, TheSweepSkipsFolderNamesThatAreNotText) {
  write_session("s1");
  write_session("s2");
  // These two bytes are not valid UTF-8. The folder gets a manifest so that its name is the reason
  // for skipping it, and the two good sessions must still be counted.
  const fs::path odd = m_profile.sessions() / std::string("\xff\xfe");
  fs::create_directories(odd);
  std::ofstream(odd / "manifest.json") << "{}";
  EXPECT_EQ(call("rematch_all_sessions"), R"({"ok":{"sessions_scanned":2,"clusters_matched":0}})");
}

TEST_F(EnrolCommands, BadRequestsChangeNothing) {
  write_session("s1");
  const vault::DecryptedKeys before = stored();
  struct Case {
    std::string args;
    std::string answer_prefix;
  };
  // The first two cluster numbers lie just outside an unsigned 32-bit value: -1 below it and
  // 4294967296, which is 2 to the power 32, above it. They fail while the arguments are decoded.
  // Cluster 5 is a valid number, but no segment belongs to it, hence 0 samples.
  const std::vector<Case> cases{
      {R"({"req":{"session_id":"s1","display_name":"Ana","cluster_id":-1}})", R"({"err":"invalid args `req`)"},
      {R"({"req":{"session_id":"s1","display_name":"Ana","cluster_id":4294967296}})", R"({"err":"invalid args `req`)"},
      {R"({"req":{"session_id":"s1","display_name":" \t ","cluster_id":0}})",
       err(AppError::config("display name is required"))},
      {R"({"req":{"session_id":"nope","display_name":"Ana","cluster_id":0}})",
       err(AppError::session_not_found("nope"))},
      {R"({"req":{"session_id":"s1","display_name":"Ana","cluster_id":5}})",
       err(AppError::config("cluster 5: not enough speech (0 samples) to enroll"))},
      {R"({})", R"({"err":"invalid args `req`)"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(call("enroll_voiceprint_from_speaker", c.args).starts_with(c.answer_prefix)) << c.args;
  }
  // The vault's keys gone, the session's content key still open: the
  // speech checks pass and the vault refuses before the contact is made.
  m_host->vault->clear_keys();
  EXPECT_EQ(call("enroll_voiceprint_from_speaker", R"({"req":{"session_id":"s1","display_name":"Ana","cluster_id":0}})"),
            err(AppError::vault_locked()));
  // Without the vault's keys the sweep is not an error: it counts the session and names nobody.
  EXPECT_EQ(call("rematch_all_sessions"), R"({"ok":{"sessions_scanned":1,"clusters_matched":0}})");
  EXPECT_EQ(events(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(library::contacts_file_path(m_profile.path()))) << "no contact before every check passed";
  // stored() unlocks the file itself, so the keys cleared above do not matter and the comparison
  // is between saved states.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(speaker_map("s1"), std::vector<recording::SpeakerLabel>{});
}

// Without a run id the step that records the speaker's name fails, after the voice and the label
// have been saved. The answer is an error, yet the saved parts stay and the page is still told to
// reload the session.
TEST_F(EnrolCommands, AMetaFailureStillRendersAndTellsThePage) {
  write_session("s1", false);
  const std::string answer =
      call("enroll_voiceprint_from_speaker", R"({"req":{"session_id":"s1","display_name":"Ana","cluster_id":0}})");
  EXPECT_TRUE(answer.starts_with(R"({"err":{"kind":"Recording")")) << answer;
  EXPECT_EQ(events(), std::vector<std::string>{R"(library:changed {"kind":"updated","session_id":"s1"})"});
  EXPECT_EQ(speaker_map("s1").size(), 1u);
  EXPECT_EQ(stored().voiceprints.size(), 1u);
}

// ---- the vault step -----------------------------------------------------------

vault::Sample keyed_sample(std::string session, std::uint32_t speaker, std::int64_t at) {
  // The samples share one model and one vector, so the tests tell them apart by session, speaker
  // and time.
  vault::Sample s;
  s.session = std::move(session);
  s.speaker = speaker;
  s.model = std::string(vault::CURRENT_EMBEDDING_MODEL);
  s.v = vault::encode_sample_vector(std::vector<float>{1.0f, 0.0f});
  s.at = at;
  return s;
}

// The creation time 10 differs from the 500 that entry uses, so a kept voice can be told from a
// new one.
vault::Voiceprint stored_voice(std::string id, std::string name, std::optional<std::string> email) {
  vault::Voiceprint v;
  v.id = std::move(id);
  v.display_name = std::move(name);
  v.email = std::move(email);
  v.created_at_unix_seconds = 10;
  return v;
}

// A request that always comes from session s9, speaker 2, time 500 and contact c-1. The id
// "new-id" is used when no stored voice belongs to the person.
EnrolEntry entry(std::string name, std::optional<std::string> email) {
  return EnrolEntry{"new-id", std::move(name), std::move(email), "c-1", "s9", keyed_sample("s9", 2, 500), 500};
}

TEST(EnrolInKeys, OnePersonsVoicesFoldIntoTheFirst) {
  vault::DecryptedKeys keys;
  // Both voices are this person by different routes: v1 has no email and matches by name, v2
  // matches by email, and letter case is ignored in both. The first one is kept and takes over the
  // samples and sessions of v2.
  keys.voiceprints = {stored_voice("v1", "Ana", std::nullopt), stored_voice("v2", "ANA", "E@x.org")};
  keys.voiceprints[1].samples = {keyed_sample("s2", 1, 200)};
  keys.voiceprints[1].session_ids = {"s2"};
  enrol_in_keys(keys, enrol_person("ana", "e@X.org"), entry("ana", "E@X.ORG"));
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  const vault::Voiceprint& kept = keys.voiceprints[0];
  EXPECT_EQ(kept.id, "v1");
  EXPECT_EQ(kept.display_name, "ana");
  EXPECT_EQ(kept.contact_id, "c-1");
  EXPECT_EQ(kept.session_ids, (std::vector<std::string>{"s2", "s9"}));
  ASSERT_EQ(kept.samples.size(), 2u);
  // The newest sample comes first: s9 at 500 stands before s2 at 200.
  EXPECT_EQ(kept.samples[0].session, "s9");
  // The voice that was folded away leaves its id in voice_deleted.
  ASSERT_EQ(keys.voice_deleted.size(), 1u);
  EXPECT_EQ(keys.voice_deleted[0].id, "v2");
  EXPECT_EQ(find_person_voiceprint_id(enrol_person("ana", "e@x.org"), keys.voiceprints), "v1");
}

TEST(EnrolInKeys, SamePersonRuleTable) {
  struct Case {
    std::string name;
    vault::Voiceprint voice;
    std::string request_name;
    std::optional<std::string> request_email;
    bool same;
  };
  // When both sides have an email, the emails alone decide and the names do not count. When either
  // side lacks one, the names decide. Case is ignored in both, also beyond ASCII, as ÅSA and åsa
  // show.
  const std::vector<Case> cases{
      {"DifferentEmailsNeverMatchByName", stored_voice("v", "Ana", "e@x.org"), "Ana", "f@x.org", false},
      {"EmailsMatchWhateverTheNames", stored_voice("v", "Bo", "E@X.org"), "Ana", "e@x.ORG", true},
      {"NoRequestEmailMatchesByName", stored_voice("v", "ÅSA", "e@x.org"), "åsa", std::nullopt, true},
      {"NoStoredEmailMatchesByName", stored_voice("v", "Ana", std::nullopt), "ana", "e@x.org", true},
      {"OtherNameNoEmail", stored_voice("v", "Ana", std::nullopt), "Ann", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_person(enrol_person(c.request_name, c.request_email), c.voice), c.same) << c.name;
  }
}

TEST(EnrolInKeys, ARequestWithoutEmailClearsTheStoredOneAndTheSameClusterReplacesItsSample) {
  vault::DecryptedKeys keys;
  keys.voiceprints = {stored_voice("v1", "Ana", "ana@x.org")};
  // The request has no email, so it matches by name, and the stored email is then replaced by
  // none.
  enrol_in_keys(keys, enrol_person("Ana", std::nullopt), entry("Ana", std::nullopt));
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].email, std::nullopt);
  // The same session and speaker again: the new sample takes the place of the first, so there is
  // still one sample and s9 is listed once.
  enrol_in_keys(keys, enrol_person("Ana", std::nullopt), entry("Ana", std::nullopt));
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].email, std::nullopt);
  EXPECT_EQ(keys.voiceprints[0].samples.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].session_ids, std::vector<std::string>{"s9"});
}

TEST(EnrolInKeys, ANewPersonGetsANewVoiceAndTheKeyedSamplesStayCapped) {
  vault::DecryptedKeys keys;
  keys.voiceprints = {stored_voice("v1", "Ana", "ana@x.org")};
  // The same name with two different emails means two people, so a second voice is added with the
  // request's id and time.
  enrol_in_keys(keys, enrol_person("Ana", "other@x.org"), entry("Ana", "other@x.org"));
  ASSERT_EQ(keys.voiceprints.size(), 2u);
  EXPECT_EQ(keys.voiceprints[1].id, "new-id");
  EXPECT_EQ(keys.voiceprints[1].created_at_unix_seconds, 500);

  // Fills the first voice up to the cap. The speakers differ and the session is not s9, so the
  // next enrolment replaces none of these samples.
  for (std::uint32_t i = 0; i < vault::MAX_KEYED_SAMPLES; ++i) {
    keys.voiceprints[0].samples.push_back(keyed_sample("old", i, 100 + i));
  }
  // This makes one sample more than the cap allows, so one has to go. The email picks the first
  // voice; the other Ana has a different email and is not folded in.
  enrol_in_keys(keys, enrol_person("Ana", "ana@x.org"), entry("Ana", "ana@x.org"));
  EXPECT_EQ(keys.voiceprints[0].samples.size(), vault::MAX_KEYED_SAMPLES);
  EXPECT_EQ(keys.voiceprints[0].samples.front().session, "s9") << "the newest stays";
}

}  // namespace
}  // namespace tavik::shell
