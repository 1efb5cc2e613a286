// Voiceprint matching: the greedy assignment and its contests, the score
// of a voice, the clusters still to name and the label gate, and whole runs
// over sessions of tone voices with the generated models; and the speech
// side of enrolment.

#include "tavik/diarization/voiceprint_matching.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session_fixture.h"
#include "tavik/diarization/cluster_clips.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/diarization/voice_enrolment.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/testing/captured_log.h"
#include "tavik/voiceprints/embedding_encoder.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;

// The turns used below end by 40,000 ms, so each lies inside the chunk. Both tracks sound for the
// whole minute, which leaves it to the transcript's turns to decide which audio belongs to a
// cluster.
constexpr std::uint32_t MATCHING_CHUNK_MS = 60000;

// ---- assignment ---------------------------------------------------------------

struct AssignCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only characters
  // GoogleTest allows there.
  std::string name;
  // Each candidate is written as score, cluster, voice: {0.9f, 2, 0} is cluster 2 scoring 0.9
  // against voice 0.
  std::vector<MatchCandidate> candidates;
  // The one answer given to every contest of the case, whichever two clusters are asked about.
  bool same_voice = false;
  // Compared in order: accepted pairs come out from the highest score down, not in the order of
  // the candidates.
  std::vector<MatchCandidate> accepted;
};

class AssignVoiceprints : public ::testing::TestWithParam<AssignCase> {};

TEST_P(AssignVoiceprints, Table) {
  const AssignCase& c = GetParam();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
  const auto got = assign_voiceprints(c.candidates, [&](std::uint32_t holder, std::uint32_t contender) {
    asked.emplace_back(holder, contender);
    return c.same_voice;
  });
  EXPECT_EQ(got, c.accepted);
}

// Candidates are taken from the highest score down. In the first two cases cluster 2 takes voice 0
// at 0.9, then cluster 1 contests it at 0.7: with same_voice false it gets nothing, with true it
// joins and keeps 0.7 rather than the holder's 0.9. On equal scores the lower cluster goes first,
// then the lower voice index, so the result does not depend on the input order. A cluster that has
// its voice takes no second one.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignVoiceprints,
    ::testing::Values(
        AssignCase{"HigherScoreTakesTheVoiceOtherVoiceYields", {{0.7f, 1, 0}, {0.9f, 2, 0}}, false, {{0.9f, 2, 0}}},
        AssignCase{"SameVoiceJoinsWithItsOwnScore", {{0.7f, 1, 0}, {0.9f, 2, 0}}, true, {{0.9f, 2, 0}, {0.7f, 1, 0}}},
        // Cluster 1's best voice is taken; it never falls back to voice 1.
        AssignCase{"NoFallBackToTheSecondBest",
                   {{0.9f, 2, 0}, {0.8f, 1, 0}, {0.75f, 1, 1}},
                   false,
                   {{0.9f, 2, 0}}},
        AssignCase{"EqualScoresLowerClusterFirst", {{0.8f, 5, 0}, {0.8f, 3, 0}}, false, {{0.8f, 3, 0}}},
        AssignCase{"EqualScoresEarlierVoiceWins", {{0.8f, 3, 1}, {0.8f, 3, 0}}, false, {{0.8f, 3, 0}}},
        AssignCase{"TwoClustersTwoVoices", {{0.8f, 3, 1}, {0.7f, 4, 0}}, false, {{0.8f, 3, 1}, {0.7f, 4, 0}}}),
    [](const auto& info) { return info.param.name; });

// The score is the best dot product over the voice's vectors: against {1, 0} the two vectors give
// 0.5 and 0.9, so the voice scores 0.9.
TEST(VoiceScore, BestVectorCountsAndOtherLengthsScoreZero) {
  const voiceprints::Embedding e{1.0f, 0.0f};
  EXPECT_EQ(voice_score({{0.5f, 0.5f}, {0.9f, 0.1f}}, e), 0.9f);
  EXPECT_EQ(voice_score({{1.0f, 0.0f, 0.0f}}, e), 0.0f) << "another length scores 0";
  // A voice without vectors scores below even the threshold of -1 used further down, so it cannot
  // match there, whereas a score of 0 could.
  EXPECT_EQ(voice_score({}, e), std::numeric_limits<float>::lowest());
  EXPECT_EQ(voice_score({{std::nanf(""), 0.0f}, {0.3f, 0.0f}}, e), 0.3f) << "NaN never wins";
}

// The floor is 1 - tolerance / 100, so 38 gives 0.62. Above 100 it stops at 0: 255 would otherwise
// give -1.55.
TEST(EnrolVoiceFloor, ToleranceTable) {
  EXPECT_EQ(enrol_voice_floor(0), 1.0f);
  EXPECT_EQ(enrol_voice_floor(38), 0.62f);
  EXPECT_EQ(enrol_voice_floor(100), 0.0f);
  EXPECT_EQ(enrol_voice_floor(255), 0.0f);
}

// ---- sessions -------------------------------------------------------------------

// Cluster 0 speaks a low tone on the microphone, cluster 1 a higher one on
// the system track, in turns that never overlap.
class MatchingSession : public ModelsTest {
 protected:
  // Each cluster gets two turns of six seconds, twelve in all, and cluster 1 speaks first. Passing
  // TONE_HZ[0] as `system_hz` makes both clusters the same voice. A call also replaces the
  // manifest and with it the labels of an earlier run, which tests rely on to match the same
  // session again.
  void write_session(std::vector<recording::SpeakerLabel> labels = {}, double system_hz = TONE_HZ[1]) {
    write_turns({segment(0, 6000, "hello there", 1), segment(24000, 30000, "and more", 1)},
                {segment(10000, 16000, "good morning", 0), segment(34000, 40000, "yes indeed", 0)}, system_hz,
                std::move(labels));
  }

  // The session with these turns of cluster 1 on the system track and of
  // cluster 0 on the microphone.
  void write_turns(std::vector<transcript::Segment> system, std::vector<transcript::Segment> mic,
                   double system_hz = TONE_HZ[1], std::vector<recording::SpeakerLabel> labels = {}) {
    m_session.write_wav(chunk_wav(1, "mic.wav"), steady_tone(TONE_HZ[0], MATCHING_CHUNK_MS));
    m_session.write_wav(chunk_wav(1, "system.wav"), steady_tone(system_hz, MATCHING_CHUNK_MS));
    recording::SessionManifest manifest = manifest_of({chunk_entry(1, MATCHING_CHUNK_MS)});
    // Matching files its names in the session meta under this run id; without one the meta step
    // fails, as a test below shows.
    manifest.diarization_id = "run-1";
    manifest.speaker_map = std::move(labels);
    m_session.write_manifest(manifest);
    m_session.write_transcript(session_transcript(
        {chunk_transcript(1, {track(TrackKind::System, std::move(system)), track(TrackKind::Mic, std::move(mic))})}));
  }

  // The voice of a cluster as enrolment would take it.
  EnrolledVoice voice_of(std::uint32_t cluster, std::string id) {
    auto embedding = enrolment_embedding(m_session.folder(), cluster, 0.0f, true);
    // An ASSERT cannot be used in a function that returns a value, so a failed enrolment is
    // reported here and the voice goes on with an empty vector.
    EXPECT_TRUE(embedding) << embedding.error().display();
    return EnrolledVoice{std::move(id), "Voice " + std::to_string(cluster), std::nullopt,
                         {embedding.value_or(voiceprints::Embedding{})}, std::nullopt};
  }

  recording::SessionManifest manifest() { return read_session_manifest_document(m_session.folder()).value(); }

  FixtureSession m_session{true};
  tavik::testing::ScopedEnv m_env_threshold;
};

TEST_F(MatchingSession, UnlabelledClustersInOrderOfFirstAppearance) {
  // No turn belongs to cluster 7, so its label hides nothing and both real clusters are still
  // listed. Cluster 1 comes first because its first turn starts at 0 ms and that of cluster 0 at
  // 10,000 ms.
  write_session({recording::SpeakerLabel{7, "Named", {}, {}, {}, {}, {}}});
  EXPECT_EQ(unlabelled_session_clusters(m_session.folder()).value(), (std::vector<std::uint32_t>{1, 0}));
  write_session({recording::SpeakerLabel{1, "Named", {}, {}, {}, {}, {}}});
  EXPECT_EQ(label_gate_clusters(m_session.folder(), "s").value(), (std::vector<std::uint32_t>{0}));
  // The error carries the id passed in, not the folder's path.
  EXPECT_EQ(label_gate_clusters(m_session.folder() / "missing", "nope").error(),
            DiarizeError::session_not_found("nope"));
  // Without a transcript there are no clusters to list: the result is an empty list, not an error.
  fs::remove(m_session.folder() / "transcript.json");
  EXPECT_EQ(unlabelled_session_clusters(m_session.folder()).value(), std::vector<std::uint32_t>{});
}

TEST_F(MatchingSession, NoVoicesMatchNothingEvenForAMissingSession) {
  std::vector<std::string> found;
  // With no voices the count is 0 before the missing folder can become an error.
  EXPECT_EQ(match_session_voiceprints(m_session.folder() / "missing", "nope", {}, found).value(), 0u);
  EXPECT_TRUE(found.empty());
}

TEST_F(MatchingSession, NamesTheClusterOfAnEnrolledVoiceAndNothingTwice) {
  write_session();
  EnrolledVoice low = voice_of(0, "vp-low");
  // Set before the run because the match copies it from the voice to both the manifest label and
  // the session meta, which are checked separately below.
  low.contact_id = "contact-low";
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  std::vector<std::string> found;
  auto matched = match_session_voiceprints(m_session.folder(), "s1", {low}, found);
  ASSERT_TRUE(matched) << matched.error().display();
  // Only cluster 0 is named; cluster 1 speaks another tone, stays below the default threshold and
  // gets no label.
  EXPECT_EQ(*matched, 1u);
  EXPECT_EQ(found, std::vector<std::string>{"vp-low"});
  const auto labels = manifest().speaker_map;
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].cluster_id, 0u);
  EXPECT_EQ(labels[0].display_name, "Voice 0");
  EXPECT_EQ(labels[0].voiceprint_id, "vp-low");
  ASSERT_TRUE(labels[0].match_confidence);
  EXPECT_GT(*labels[0].match_confidence, 0.9f);
  // The voice's person: the meeting counts among theirs (the library's People filter).
  EXPECT_EQ(labels[0].contact_id, "contact-low");
  const auto meta = session_store::encode_session_meta(session_store::read_session_meta(m_session.folder()));
  ASSERT_TRUE(meta);
  // The meta nests names by run id and then by cluster id, so a cluster number is only meaningful
  // together with its run.
  EXPECT_NE(meta->find("\"run-1\":{\"0\":{"), std::string::npos) << *meta;
  EXPECT_NE(meta->find("Voice 0"), std::string::npos) << *meta;
  EXPECT_NE(meta->find("contact-low"), std::string::npos) << *meta;
  bool applied_line = false;
  for (const auto& record : log.records()) {
    // The prefix stops just before the cosine, so the check does not depend on the printed score.
    applied_line = applied_line || record.message.starts_with("voiceprint match: session s1 cluster 0 -> vp vp-low (cosine ");
  }
  EXPECT_TRUE(applied_line);

  // A second run finds every cluster it could name already named.
  found.clear();
  EXPECT_EQ(match_session_voiceprints(m_session.folder(), "s1", {low}, found).value(), 0u);
  EXPECT_TRUE(found.empty());
  // The whole labels are compared, so a second run that only rewrote the confidence would fail
  // too.
  EXPECT_EQ(manifest().speaker_map, labels);
}

// The threshold is the lowest score that matches: a score exactly on it
// names the cluster, the next float above it does not.
TEST_F(MatchingSession, AThresholdSetExactlyToAMatchsConfidenceStillMatches) {
  write_session();
  const EnrolledVoice low = voice_of(0, "vp-low");
  std::vector<std::string> found;
  // This first run uses the default threshold and serves to learn the exact score, which the cases
  // below then set as the threshold.
  ASSERT_EQ(match_session_voiceprints(m_session.folder(), "s1", {low}, found).value(), 1u);
  const std::optional<float> confidence = manifest().speaker_map.at(0).match_confidence;
  ASSERT_TRUE(confidence);

  // The next float is sought towards 2 and not 1, because a cosine may round to 1 or just above
  // it, and nextafter towards 1 would then not go up.
  const struct {
    float threshold;
    std::uint32_t named;
  } cases[] = {{*confidence, 1u}, {std::nextafter(*confidence, 2.0f), 0u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    // Clears the label of the run before; a cluster that is already named is not matched again,
    // and the count would be 0 whatever the threshold.
    write_session();
    // fmt writes the shortest text that reads back as the same float. A fixed number of decimals
    // could move the threshold off the score and spoil the exact comparison.
    m_env_threshold.set("TAVIK_VOICEPRINT_THRESHOLD", fmt::format("{}", c.threshold));
    found.clear();
    EXPECT_EQ(match_session_voiceprints(m_session.folder(), "s1", {low}, found).value(), c.named);
    EXPECT_EQ(manifest().speaker_map.size(), c.named);
  }
}

TEST_F(MatchingSession, TwoClustersOfDifferentVoicesContestingOneVoiceprint) {
  write_session();
  const EnrolledVoice low = voice_of(0, "vp-low");
  // Every cluster passes with a threshold of -1; the farther cluster yields.
  m_env_threshold.set("TAVIK_VOICEPRINT_THRESHOLD", "-1");
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  std::vector<std::string> found;
  EXPECT_EQ(match_session_voiceprints(m_session.folder(), "s1", {low}, found).value(), 1u);
  const auto labels = manifest().speaker_map;
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].cluster_id, 0u);
  // The log line tells a lost contest from a score under the threshold; the count and the labels
  // would look the same for both.
  bool yielded = false;
  for (const auto& record : log.records()) {
    yielded = yielded || record.message.starts_with("voiceprint match: session s1 cluster 1 yields vp vp-low (cosine ");
  }
  EXPECT_TRUE(yielded);
}

TEST_F(MatchingSession, TwoClustersOfOneVoiceBothTakeTheVoiceprint) {
  // Both tracks carry the same tone, so cluster 1 reads as the same voice as cluster 0 and may
  // share its voiceprint.
  write_session({}, TONE_HZ[0]);
  const EnrolledVoice low = voice_of(0, "vp-low");
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  std::vector<std::string> found;
  EXPECT_EQ(match_session_voiceprints(m_session.folder(), "s1", {low}, found).value(), 2u);
  const auto labels = manifest().speaker_map;
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].voiceprint_id, "vp-low");
  EXPECT_EQ(labels[1].voiceprint_id, "vp-low");
  // The return value counts clusters named, two here, while `found` lists a voiceprint once
  // however many clusters took it.
  EXPECT_EQ(found, std::vector<std::string>{"vp-low"});
  bool joined = false;
  for (const auto& record : log.records()) {
    joined = joined || record.message.find("reads as the same voice as cluster") != std::string::npos;
  }
  EXPECT_TRUE(joined);
}

TEST_F(MatchingSession, AMetaFailureStopsTheRunWithMatchesBeforeItKept) {
  write_session();
  recording::SessionManifest without_run = manifest();
  // The turns and audio stay as they were, so the match itself succeeds and only the meta step,
  // which needs the run id, can fail.
  without_run.diarization_id.reset();
  m_session.write_manifest(without_run);
  std::vector<std::string> found;
  auto matched = match_session_voiceprints(m_session.folder(), "s1", {voice_of(0, "vp-low")}, found);
  ASSERT_FALSE(matched);
  EXPECT_EQ(matched.error().kind(), DiarizeErrorKind::Recording);
  // The label is written to the manifest before the meta and is not taken back, so a failed run
  // can leave a cluster named in the manifest alone.
  EXPECT_EQ(manifest().speaker_map.size(), 1u) << "the manifest label was written before the meta failed";
}

// A cluster needs a second of clip audio: one turn of exactly a second
// (16,000 samples) is compared, one a millisecond shorter is not. (A
// second of the tone scores about 0.5 against the voice taken from twelve,
// the other tone about 0.15.)
TEST_F(MatchingSession, AClipOfExactlyOneSecondIsComparedAndAShorterOneIsNot) {
  write_session();
  // The voice has to be taken here, from the full twelve seconds, before the loop rewrites the
  // session with one short turn for cluster 0.
  const EnrolledVoice low = voice_of(0, "vp-low");
  // 0.4 lies between the two scores given above, so a one-second clip of the right tone passes and
  // the other tone does not.
  m_env_threshold.set("TAVIK_VOICEPRINT_THRESHOLD", "0.4");
  // At 16 samples a millisecond, 999 ms give 15,984 samples, just under the 16,000 needed.
  const struct {
    std::uint32_t turn_ms;
    std::size_t samples;
    bool named;
  } cases[] = {{1000, 16000, true}, {999, 15984, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turn_ms);
    write_turns({segment(0, 6000, "hello there", 1), segment(24000, 30000, "and more", 1)},
                {segment(10000, 10000 + c.turn_ms, "good morning", 0)});
    // Checks that the clip has exactly the intended length first; otherwise a wrong clip could
    // pass for a matching result.
    const auto clip = build_cluster_clip(m_session.folder(), 0, 30000, false);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->pcm.size(), c.samples);
    std::vector<std::string> found;
    ASSERT_TRUE(match_session_voiceprints(m_session.folder(), "s1", {low}, found));
    const auto labels = manifest().speaker_map;
    const bool named = std::ranges::any_of(labels, [](const auto& label) { return label.cluster_id == 0; });
    EXPECT_EQ(named, c.named);
  }
}

// Two clusters of one voice share its voiceprint only when each has at
// least two comparison embeddings: a cluster with one isolated turn of a
// second of speech (the other one is shorter) yields.
TEST_F(MatchingSession, AClusterWithOneComparisonTurnYieldsTheVoiceprintItContests) {
  // The turn from 24,000 to 24,800 ms lasts 800 ms, too short to compare, which leaves cluster 1
  // with one embedding. The tone is the same on both tracks, so with two long turns each the
  // clusters would share the voiceprint, as in the test above.
  write_turns({segment(0, 6000, "hello there", 1), segment(24000, 24800, "and", 1)},
              {segment(10000, 16000, "good morning", 0), segment(34000, 40000, "yes indeed", 0)}, TONE_HZ[0]);
  const EnrolledVoice low = voice_of(0, "vp-low");
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  std::vector<std::string> found;
  EXPECT_EQ(match_session_voiceprints(m_session.folder(), "s1", {low}, found).value(), 1u);
  EXPECT_EQ(manifest().speaker_map.size(), 1u);
  bool yielded = false;
  for (const auto& record : log.records()) {
    // The text searched for leaves out the cluster: the test requires that one of the two yields,
    // not which.
    yielded = yielded || record.message.find(" yields vp vp-low (cosine ") != std::string::npos;
  }
  EXPECT_TRUE(yielded);
}

TEST_F(MatchingSession, EnrolmentNeedsASecondOfSpeech) {
  write_session();
  // No turn belongs to cluster 3, so the error reports 0 samples.
  EXPECT_EQ(enrolment_embedding(m_session.folder(), 3, 0.5f, false).error(),
            DiarizeError::config("cluster 3: not enough speech (0 samples) to enroll"));
  auto embedding = enrolment_embedding(m_session.folder(), 0, 0.5f, false);
  ASSERT_TRUE(embedding) << embedding.error().display();
  // The two calls differ in their last two arguments, which must not change the length of the
  // embedding: voice_score gives 0 to vectors of unequal length.
  EXPECT_EQ(embedding->size(), voice_of(0, "x").vectors.front().size());
}

}  // namespace
}  // namespace tavik::diarization
