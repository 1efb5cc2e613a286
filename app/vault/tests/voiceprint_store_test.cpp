// The voiceprint store: the text form of sample vectors, the sample order
// and cap, the legacy conversion, tombstones and removal markers, and the
// store operations on a real sealed vault.

#include "tavik/vault/voiceprint_store.h"

#include <gtest/gtest.h>

#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"
#include "vault_fixture.h"

namespace tavik::vault {
namespace {

// Tests the voiceprint store from its smallest parts up to a saved vault. Samples go through the
// vector text form, the ordered and capped sample list and the conversion of older vectors, then
// deletions and detachments are recorded in plain DecryptedKeys values. Times are passed in as
// arguments, so every outcome is fixed. The last test runs the same kind of changes through a
// vault file, reopens it to see what was saved, and repeats them while locked.
Sample keyed(std::optional<std::string> session, std::uint32_t speaker, std::int64_t at) {
  Sample sample;
  sample.session = std::move(session);
  sample.speaker = speaker;
  sample.model = std::string(CURRENT_EMBEDDING_MODEL);
  // The only element is the speaker number, so samples of different speakers also differ in their
  // vectors.
  sample.v = encode_sample_vector(std::vector<float>{static_cast<float>(speaker)});
  sample.at = at;
  return sample;
}

// A sample with none of the four reference members. Its vector text stays empty unless the test
// fills it in.
Sample unkeyed(std::int64_t at) {
  Sample sample;
  sample.model = std::string(CURRENT_EMBEDDING_MODEL);
  sample.at = at;
  return sample;
}

TEST(SampleVectors, TextFormReadsBackAndBadTextIsSkipped) {
  const std::vector<float> values{1.5f, -0.25f, 3.0e-7f};
  // The comparison is exact, without tolerance: the text form must return every float unchanged.
  EXPECT_EQ(decode_sample_vector(encode_sample_vector(values)), values);
  EXPECT_EQ(encode_sample_vector(std::vector<float>{1.0f}), "AACAPw==");
  EXPECT_EQ(decode_sample_vector("AAAAAAAAAAA="), (std::vector<float>{0.0f, 0.0f}));
  // Empty text is a valid vector with no elements, unlike bad text, which gives no vector at all.
  EXPECT_EQ(decode_sample_vector(""), std::vector<float>{});
  // Three bytes do not make up a whole 32-bit float.
  EXPECT_EQ(decode_sample_vector("AAAA"), std::nullopt);  // three bytes
  EXPECT_EQ(decode_sample_vector("not base64!"), std::nullopt);

  Voiceprint voice;
  voice.samples = {unkeyed(1), unkeyed(2), unkeyed(3), unkeyed(4)};
  voice.samples[0].v = "AAAAAAAAAAA=";
  voice.samples[1].v = "AAAA";
  voice.samples[2].model = "another-model";
  voice.samples[2].v = "AAAAAAAAAAA=";
  voice.samples[3].v = "";
  // Of the four samples the first and last remain. The second has text of a bad length, and the
  // third belongs to another model although its text is readable. The empty vector is not filtered
  // out.
  EXPECT_EQ(current_model_vectors(voice), (std::vector<std::vector<float>>{{0.0f, 0.0f}, {}}));
}

TEST(VoiceSamples, SameRefIsReplacedAndTheCapKeepsTheNewest) {
  std::vector<Sample> samples{keyed("s1", 1, 10), keyed("s1", 1, 20), unkeyed(5)};
  // Both samples of s1 and speaker 1 are replaced, not just the first match: three samples lose
  // two and gain one, leaving two with the newest in front.
  add_voice_sample(samples, keyed("s1", 1, 30));
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].at, 30);
  EXPECT_EQ(samples[1].at, 5);

  // An unkeyed sample replaces the other unkeyed one.
  add_voice_sample(samples, unkeyed(6));
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].at, 6);

  std::vector<Sample> full;
  // Times rise with the speaker number, so speaker 0 at time 100 is the oldest keyed sample.
  for (std::uint32_t i = 0; i < MAX_KEYED_SAMPLES; ++i) add_voice_sample(full, keyed("s", i, 100 + i));
  // The unkeyed sample does not count toward the cap, hence the size of one above
  // MAX_KEYED_SAMPLES, and its time of 1 does not make it the one to drop.
  add_voice_sample(full, unkeyed(1));
  ASSERT_EQ(full.size(), MAX_KEYED_SAMPLES + 1);
  // A seventeenth keyed sample older than all: it is the one dropped.
  add_voice_sample(full, keyed("s", 99, 50));
  ASSERT_EQ(full.size(), MAX_KEYED_SAMPLES + 1);
  // The cap is applied after the new sample is in place, so a late arrival with an old time, 50
  // against at least 100, can itself be the one removed.
  EXPECT_EQ(std::count_if(full.begin(), full.end(), [](const Sample& s) { return s.speaker == 99u; }), 0);
  // A newer one drops the oldest keyed sample; the unkeyed one stays.
  add_voice_sample(full, keyed("s", 98, 500));
  ASSERT_EQ(full.size(), MAX_KEYED_SAMPLES + 1);
  EXPECT_EQ(full.front().speaker, 98u);
  // With the sample at time 500 added, speaker 0 at time 100 is the oldest and has to go.
  EXPECT_EQ(std::count_if(full.begin(), full.end(), [](const Sample& s) { return s.speaker == 0u; }), 0);
  EXPECT_EQ(full.back().at, 1);
}

TEST(VoiceSamples, EqualTimesOrderByRefAbsentFirst) {
  std::vector<Sample> samples;
  add_voice_sample(samples, keyed("b", 1, 7));
  add_voice_sample(samples, keyed("ab", 1, 7));
  // Speaker 2 of session "a" must still come before speaker 1 of "ab": the session is compared
  // before the speaker.
  add_voice_sample(samples, keyed("a", 2, 7));
  add_voice_sample(samples, keyed(std::nullopt, 3, 7));
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].session, std::nullopt);
  EXPECT_EQ(samples[1].session, "a");
  EXPECT_EQ(samples[2].session, "ab");
  EXPECT_EQ(samples[3].session, "b");
}

TEST(LegacyVectors, BecomeNumberedSamplesOnce) {
  Voiceprint voice;
  voice.created_at_unix_seconds = 1234;
  voice.vectors = {{1.0f}, {2.0f}};
  voice.vector = {3.0f};
  // Numbers run through `vectors` first and then the single `vector`, giving 0, 1 and 2. Each new
  // sample takes the voiceprint's creation time, and both old fields are emptied.
  migrate_legacy_vectors(voice);
  EXPECT_TRUE(voice.vectors.empty());
  EXPECT_TRUE(voice.vector.empty());
  ASSERT_EQ(voice.samples.size(), 3u);
  // All three samples share one time, so they are looked up by their number and not by position.
  std::map<std::uint32_t, std::vector<float>> by_number;
  for (const Sample& sample : voice.samples) {
    EXPECT_EQ(sample.at, 1234);
    EXPECT_EQ(sample.session, std::nullopt);
    by_number[sample.legacy.value()] = decode_sample_vector(sample.v).value();
  }
  EXPECT_EQ(by_number, (std::map<std::uint32_t, std::vector<float>>{{0, {1.0f}}, {1, {2.0f}}, {2, {3.0f}}}));
  const Voiceprint once = voice;
  // A second run finds both old fields empty and must change nothing, so converting again cannot
  // add the samples twice.
  migrate_legacy_vectors(voice);
  EXPECT_EQ(voice, once);

  Voiceprint numbered;
  Sample four = unkeyed(1);
  four.legacy = 4;
  numbered.samples = {four};
  numbered.vector = {9.0f};
  migrate_legacy_vectors(numbered);
  ASSERT_EQ(numbered.samples.size(), 2u);
  EXPECT_EQ(numbered.samples[0].legacy, 4u);  // the newer one
  // Numbering continues after the highest number in use, 4, so the new sample cannot be mistaken
  // for an existing one.
  EXPECT_EQ(numbered.samples[1].legacy, 5u);
}

TEST(VoiceMarkers, TombstonesAndRemovalMarkersKeepTheLaterTime) {
  DecryptedKeys keys;
  record_voiceprint_tombstone(keys, "v1", 100);
  record_voiceprint_tombstone(keys, "v1", 50);
  record_voiceprint_tombstone(keys, "v2", 60);
  record_voiceprint_tombstone(keys, "v2", 70);
  // There is one entry per id, in the order first recorded. For v1 the later call carries the
  // earlier time 50 and 100 stays; for v2 the time rises from 60 to 70.
  EXPECT_EQ(keys.voice_deleted, (std::vector<Tombstone>{{"v1", 100, std::nullopt, {}}, {"v2", 70, std::nullopt, {}}}));

  Voiceprint voice;
  voice.id = "v3";
  voice.session_ids = {"s"};
  voice.samples = {keyed("s", 1, 5), keyed("s", 2, 5)};
  keys.voiceprints = {voice};
  const SpeakerRef ref{"s", std::nullopt, 1u, std::nullopt};
  remove_voice_sample(keys, "v3", ref, 200);
  // An older removal of the same key leaves the marker at 200 and adds no second one.
  remove_voice_sample(keys, "v3", ref, 150);
  remove_voice_sample(keys, "gone", ref, 10);  // no such voice: the marker still counts
  ASSERT_EQ(keys.voiceprints[0].samples.size(), 1u);
  EXPECT_EQ(keys.voiceprints[0].samples[0].speaker, 2u);
  // Taking a sample off does not touch the list of sessions, even though the sample came from that
  // session.
  EXPECT_EQ(keys.voiceprints[0].session_ids, std::vector<std::string>{"s"});
  EXPECT_EQ(keys.voice_removed,
            (std::vector<Removed>{{"v3", "s", std::nullopt, 1u, std::nullopt, 200, {}},
                                  {"gone", "s", std::nullopt, 1u, std::nullopt, 10, {}}}));
}

// A deletion mark that already carries `into` (the voice was folded into
// another) keeps it when the voice is deleted again; the time only grows.
TEST(VoiceMarkers, ADeletionMarkKeepsItsFoldTargetAndLaterTime) {
  DecryptedKeys keys;
  keys.voice_deleted = {Tombstone{"v1", 300, std::string("v9"), json::Object{{"x", json::Value(1)}}}};
  // 200 is below the recorded 300 and changes nothing; the next call raises the time to 400. The
  // extra member `x` must survive both.
  record_voiceprint_tombstone(keys, "v1", 200);
  record_voiceprint_tombstone(keys, "v1", 400);
  EXPECT_EQ(keys.voice_deleted,
            (std::vector<Tombstone>{{"v1", 400, std::string("v9"), json::Object{{"x", json::Value(1)}}}}));
}

// Which samples a detach takes off: every sample of that voice whose four
// key members all equal the key's (absent only equals absent), never a
// sample of another voice; one marker per (voice, key) whatever matched.
TEST(VoiceMarkers, DetachTakesOffExactlyTheSamplesOfItsKey) {
  Sample no_speaker = keyed("s", 0, 7);
  // Made with speaker 0 and then cleared, so the cases can tell an absent speaker from speaker 0.
  no_speaker.speaker.reset();
  struct Case {
    const char* name;
    SpeakerRef key;
    std::vector<std::optional<std::uint32_t>> speakers_left;  // of voice a, in order
  };
  // Voice a starts with speakers 1, 1, 2 and absent. The first key removes both samples of speaker
  // 1 although their times differ, because the time is not part of the key.
  const std::vector<Case> cases{
      {"two equal samples both go", {"s", std::nullopt, 1u, std::nullopt}, {2u, std::nullopt}},
      {"speaker 0 does not match an absent speaker", {"s", std::nullopt, 0u, std::nullopt}, {1u, 1u, 2u, std::nullopt}},
      {"an absent speaker matches only an absent one", {"s", std::nullopt, std::nullopt, std::nullopt}, {1u, 1u, 2u}},
      {"a key matching nothing takes nothing", {"other", std::nullopt, 1u, std::nullopt}, {1u, 1u, 2u, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so markers and removals do not carry over to the next one.
    DecryptedKeys keys;
    Voiceprint a;
    a.id = "a";
    a.updated_at_unix_seconds = 5;
    a.samples = {keyed("s", 1, 9), keyed("s", 1, 8), keyed("s", 2, 8), no_speaker};
    Voiceprint b;
    b.id = "b";
    // Equal to the first sample of voice a, so a removal that matched by key without looking at
    // the voice would change b.
    b.samples = {keyed("s", 1, 9)};
    keys.voiceprints = {a, b};
    remove_voice_sample(keys, "a", c.key, 50);
    std::vector<std::optional<std::uint32_t>> left;
    for (const Sample& sample : keys.voiceprints[0].samples) left.push_back(sample.speaker);
    EXPECT_EQ(left, c.speakers_left);
    // Detaching leaves the voiceprint's update time alone; the time of the change is kept in the
    // marker.
    EXPECT_EQ(keys.voiceprints[0].updated_at_unix_seconds, 5);
    EXPECT_EQ(keys.voiceprints[1], b);
    // Exactly one marker results whether the key matched two samples or none.
    ASSERT_EQ(keys.voice_removed.size(), 1u);
    EXPECT_EQ(removed_ref(keys.voice_removed[0]), c.key);
    EXPECT_EQ(keys.voice_removed[0].at, 50);
  }
}

class VoiceprintStore : public test::VaultFixture {};

TEST_F(VoiceprintStore, OperationsSaveToTheFileAndChangeNothingWhileLocked) {
  constexpr std::string_view PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";
  ASSERT_TRUE(create_vault(profile(), PASSPHRASE, state()));
  {
    auto keys = state().lock_keys();
    Voiceprint a;
    a.id = "a";
    a.samples = {keyed("s", 1, 5)};
    Voiceprint b;
    b.id = "b";
    // This changes only the keys in memory; they reach the file with the save of the first
    // operation below. Voice a is listed twice to show that a deletion removes every record with
    // its id.
    keys.slot->voiceprints = {a, b, a};
  }
  const SpeakerRef ref{"s", std::nullopt, 1u, std::nullopt};
  // Detaching comes first, while the voice still exists. Its marker at time 40 must outlast the
  // deletion at 50.
  ASSERT_TRUE(detach_voice_samples(profile(), state(), "a", ref, 40));
  ASSERT_TRUE(delete_voiceprint_records(profile(), state(), "a", 50));

  // Restarting and unlocking again makes the checks below depend on what was saved to the file,
  // not on keys left in memory.
  restart();
  ASSERT_TRUE(unlock_vault(profile(), state(), PASSPHRASE));
  {
    auto keys = state().lock_keys();
    ASSERT_EQ(keys.slot->voiceprints.size(), 1u);
    EXPECT_EQ(keys.slot->voiceprints[0].id, "b");
    EXPECT_EQ(keys.slot->voice_deleted, (std::vector<Tombstone>{{"a", 50, std::nullopt, {}}}));
    EXPECT_EQ(keys.slot->voice_removed, (std::vector<Removed>{{"a", "s", std::nullopt, 1u, std::nullopt, 40, {}}}));
  }

  // Taken while the vault is still unlocked, to be compared after the refused calls.
  const std::string before = test::read_text(vault_path(profile()));
  reset_vault_state(state());
  // Voice b is in the saved vault, so the refusal comes from the lock and not from an unknown id.
  EXPECT_EQ(delete_voiceprint_records(profile(), state(), "b", 60).error().kind(),
            foundation::AppErrorKind::VaultLocked);
  EXPECT_EQ(detach_voice_samples(profile(), state(), "b", ref, 60).error().kind(),
            foundation::AppErrorKind::VaultLocked);
  // Neither refused call may rewrite the file, not even with the same content sealed anew.
  EXPECT_EQ(test::read_text(vault_path(profile())), before);
}

}  // namespace
}  // namespace tavik::vault
