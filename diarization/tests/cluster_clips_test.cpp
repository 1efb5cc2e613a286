// Cluster sample clips: isolated turns first at ever smaller margins, the
// top-up from overlapped turns, the 6 s cap per turn, the excerpt rules,
// sealed and plain copies alike, audio from the session folder only, and
// the clip's embedding windows.

#include "tavik/diarization/cluster_clips.h"

#include <gtest/gtest.h>

#include "session_fixture.h"
#include "tavik/testing/captured_log.h"
#include "tavik/voiceprints/embedding_encoder.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;

// Writes small sessions to disk, has build_cluster_clip make a clip from the folder, and compares
// its samples, its excerpt and the first "sample: " log line with worked values. write_session
// fills both tracks with sound, so the transcript's segments decide which speech is isolated,
// overlapped or long enough. Clip lengths are counted in samples, 16 to the millisecond.
// ClipEmbeddings needs no session: it hands samples in memory to clip_embeddings and compares with
// direct calls of the encoder.
constexpr std::uint32_t CHUNK_MS = 60000;
constexpr std::uint32_t CLUSTER = 3;
constexpr std::uint32_t OTHER = 1;

// A session whose microphone speaks a steady tone all through and whose
// system side another; the transcript says who speaks when.
void write_session(const FixtureSession& session, const std::vector<transcript::Segment>& mic,
                   const std::vector<transcript::Segment>& system = {}) {
  session.write_wav(chunk_wav(1, "mic.wav"), steady_tone(TONE_HZ[0], CHUNK_MS));
  session.write_wav(chunk_wav(1, "system.wav"), steady_tone(TONE_HZ[1], CHUNK_MS));
  session.write_manifest(manifest_of({chunk_entry(1, CHUNK_MS)}));
  session.write_transcript(
      session_transcript({chunk_transcript(1, {track(TrackKind::Mic, mic), track(TrackKind::System, system)})}));
}

std::string sample_line(const tavik::testing::CapturedLog& log) {
  for (const auto& record : log.records()) {
    if (record.message.starts_with("sample: ")) return record.message;
  }
  return {};
}

class BuildClusterClip : public ::testing::Test {
 protected:
  // A failed build fails the test and an empty clip takes its place; tests that expect an error
  // call build_cluster_clip directly.
  ClusterClip clip(std::uint32_t target_ms, bool isolated_only, std::uint32_t cluster = CLUSTER) const {
    auto built = build_cluster_clip(m_session.folder(), cluster, target_ms, isolated_only);
    EXPECT_TRUE(built) << built.error().display();
    return built.value_or(ClusterClip{});
  }
  FixtureSession m_session{false};
};

// With nobody else speaking, one 6000 ms turn fills the target at the 2000 ms margin, so the other
// turn is not touched and the smaller margins, down to the 400 ms of the tests below, are not
// tried.
TEST_F(BuildClusterClip, StopsAtTheWidestMarginThatGivesTheTarget) {
  write_session(m_session, {segment(0, 6000, "plenty of speech", CLUSTER), segment(10000, 16000, "more", CLUSTER)});
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  const ClusterClip got = clip(SPEAKER_SAMPLE_MS, true);
  EXPECT_EQ(got.pcm.size(), SPEAKER_SAMPLE_MS * 16u);
  EXPECT_EQ(sample_line(log), "sample: cluster 3 took 1 window(s) at a 2000 ms isolation margin");
}

TEST_F(BuildClusterClip, TopsUpFromOverlappedTurnsOnlyWhenAsked) {
  // 12 s of isolated speech, 18 s more beside the other speaker.
  write_session(m_session,
                {segment(0, 6000, "one", CLUSTER), segment(6000, 12000, "two", CLUSTER),
                 segment(20000, 26000, "three", CLUSTER), segment(26000, 32000, "four", CLUSTER),
                 segment(32000, 38000, "five", CLUSTER)},
                {segment(20000, 38000, "the other speaker", OTHER)});
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  // The 12000 ms beside nobody fall short of 30000, so the margin shrinks to its last value, 400
  // ms, and the clip stays short rather than borrow overlapped speech.
  const ClusterClip isolated = clip(30000, true);
  EXPECT_EQ(isolated.pcm.size(), 12000u * 16);
  EXPECT_EQ(isolated.excerpt, "one two");
  EXPECT_EQ(sample_line(log), "sample: cluster 3 took 2 window(s) at a 400 ms isolation margin");
  const ClusterClip topped_up = clip(30000, false);
  EXPECT_EQ(topped_up.pcm.size(), 30000u * 16);
  EXPECT_EQ(topped_up.excerpt, "one two three four five");
}

// The cap takes 6000 of the turn's 10000 ms, yet the excerpt shows no ellipsis: the cap does not
// count as a cut, unlike the target in the next test.
TEST_F(BuildClusterClip, ALongTurnGivesSixSecondsAtMost) {
  write_session(m_session, {segment(1000, 11000, "a long turn", CLUSTER)});
  const ClusterClip got = clip(30000, true);
  EXPECT_EQ(got.pcm.size(), 6000u * 16);
  EXPECT_EQ(got.excerpt, "a long turn");
}

// The 3000 and 4000 ms turns together overrun the target, and the shorter first one is cut to fit,
// hence the ellipsis after alpha while beta stands whole. The segment without text adds no
// trailing space.
TEST_F(BuildClusterClip, MarksCutTurnsAndJoinsTextsWithSingleSpaces) {
  write_session(m_session, {segment(0, 3000, "alpha", CLUSTER), segment(4000, 8000, "beta", CLUSTER),
                            segment(9000, 10000, "", CLUSTER)});
  const ClusterClip got = clip(SPEAKER_SAMPLE_MS, true);
  EXPECT_EQ(got.pcm.size(), SPEAKER_SAMPLE_MS * 16u);
  EXPECT_EQ(got.excerpt, "alpha\u2026 beta");
}

TEST_F(BuildClusterClip, CutsTheExcerptAtTwoHundredCharacters) {
  // Each letter takes two bytes in UTF-8, so a limit counted in bytes would end the excerpt after
  // 100 letters instead of at 200 characters.
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\u00e9";
  write_session(m_session, {segment(0, 5000, accented, CLUSTER), segment(6000, 11000, accented, CLUSTER),
                            segment(12000, 17000, "never reached", CLUSTER)});
  const ClusterClip got = clip(30000, true);
  EXPECT_EQ(got.pcm.size(), 15000u * 16) << "the audio of every turn";
  std::string expected;
  for (int i = 0; i < 150; ++i) expected += "\u00e9";
  // 150 letters, one space and 49 letters make 200; the joining space counts too, and no ellipsis
  // marks this cut.
  expected += " ";
  for (int i = 0; i < 49; ++i) expected += "\u00e9";
  EXPECT_EQ(got.excerpt, expected);
}

TEST_F(BuildClusterClip, AClusterWithoutSegmentsGivesAnEmptyClip) {
  write_session(m_session, {segment(0, 6000, "someone", OTHER)});
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  // An unknown cluster is a success with an empty clip, not an error; the log still names 400 ms
  // because no margin gave enough.
  EXPECT_EQ(clip(SPEAKER_SAMPLE_MS, true, 42), ClusterClip{});
  EXPECT_EQ(sample_line(log), "sample: cluster 42 took 0 window(s) at a 400 ms isolation margin");
}

TEST_F(BuildClusterClip, NeverReadsAudioFromOutsideTheSession) {
  write_session(m_session, {segment(0, 6000, "outside", CLUSTER)});
  m_session.write_wav("../../x.wav", steady_tone(TONE_HZ[2], CHUNK_MS));
  // Makes sure that the outside file is really there, or the checks below would pass merely
  // because nothing could be read.
  ASSERT_TRUE(fs::exists(m_session.outside("x.wav")));
  recording::SessionManifest manifest = manifest_of({chunk_entry(1, CHUNK_MS)});
  manifest.chunks[0].mic_wav_relative = "../../x.wav";
  m_session.write_manifest(manifest);
  // The manifest reader refuses a name that leaves the folder: no clip.
  const auto refused = build_cluster_clip(m_session.folder(), CLUSTER, SPEAKER_SAMPLE_MS, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DiarizeErrorKind::Config);
  EXPECT_TRUE(refused.error().text().starts_with("parse manifest: ")) << refused.error().text();
  // A name with a root, or one that leads out through a link, gives no audio
  // from outside either.
  manifest.chunks[0].mic_wav_relative = "chunks/0001/link.wav";
  m_session.write_manifest(manifest);
  // The name itself stays inside the folder, so the manifest is accepted; only the resolved target
  // lies outside, and the turn is dropped without an error.
  fs::create_symlink(m_session.outside("x.wav"), m_session.folder() / "chunks/0001/link.wav");
  EXPECT_EQ(clip(SPEAKER_SAMPLE_MS, true), ClusterClip{});
}

TEST_F(BuildClusterClip, ReturnsTheTurnCollectionsError) {
  auto missing = build_cluster_clip(m_session.folder(), CLUSTER, SPEAKER_SAMPLE_MS, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DiarizeErrorKind::Io);
}

TEST(BuildClusterClipSealed, GivesTheSameClipForASealedAndAPlainCopy) {
  const std::vector<transcript::Segment> mic{segment(0, 3000, "first of all", CLUSTER),
                                             segment(4000, 12000, "then a long one", CLUSTER),
                                             segment(20000, 23000, "over someone", CLUSTER)};
  const std::vector<transcript::Segment> system{segment(20500, 22000, "interrupting", OTHER)};
  const FixtureSession sealed(true);
  const FixtureSession plain(false);
  write_session(sealed, mic, system);
  write_session(plain, mic, system);
  // Different voices on the microphone, so that a wrong range would show.
  const Pcm voices = voice_track(CHUNK_MS, {{TONE_HZ[0], 0, 5000}, {TONE_HZ[2], 5000, 30000}});
  // Replaces the steady tone from write_session; the voice changes at 5000 ms, inside the second
  // turn's 4000 to 12000.
  sealed.write_wav(chunk_wav(1, "mic.wav"), voices);
  plain.write_wav(chunk_wav(1, "mic.wav"), voices);
  for (const bool isolated_only : {true, false}) {
    const auto from_sealed = build_cluster_clip(sealed.folder(), CLUSTER, 30000, isolated_only);
    const auto from_plain = build_cluster_clip(plain.folder(), CLUSTER, 30000, isolated_only);
    ASSERT_TRUE(from_sealed) << from_sealed.error().display();
    ASSERT_TRUE(from_plain) << from_plain.error().display();
    // Two empty clips would compare equal, so the clip must hold audio for the comparison to mean
    // something.
    EXPECT_FALSE(from_plain->pcm.empty());
    EXPECT_EQ(from_sealed->pcm, from_plain->pcm) << isolated_only;
    EXPECT_EQ(from_sealed->excerpt, from_plain->excerpt) << isolated_only;
  }
}

class ClipEmbeddings : public ModelsTest {
 protected:
  voiceprints::EmbeddingModel m_model = load_encoder();
  // 160000 samples with voices changing at 2000 and 5000 ms, so the 50000-sample windows below
  // hold different mixtures and a wrong offset would change an embedding.
  Pcm m_pcm = voice_track(10000, {{TONE_HZ[0], 0, 2000}, {TONE_HZ[1], 2000, 5000}, {TONE_HZ[2], 5000, 10000}});

  std::vector<float> encoded(std::size_t from, std::size_t count) {
    return voiceprints::encode_embedding(m_model, std::span<const std::int16_t>(m_pcm).subspan(from, count)).value();
  }
};

TEST_F(ClipEmbeddings, CutsTheClipIntoWindowsOfAboutThreeSeconds) {
  const auto of = [&](std::size_t n) {
    return clip_embeddings(std::span<const std::int16_t>(m_pcm).first(n), m_model);
  };
  EXPECT_EQ(of(47999), (std::vector<voiceprints::Embedding>{encoded(0, 47999)}));
  EXPECT_EQ(of(100000), (std::vector<voiceprints::Embedding>{encoded(0, 50000), encoded(50000, 50000)}));
  EXPECT_EQ(of(150000),
            (std::vector<voiceprints::Embedding>{encoded(0, 50000), encoded(50000, 50000), encoded(100000, 50000)}));
  // 150001 does not divide by three, and the odd sample goes to the last window, so no audio is
  // lost.
  EXPECT_EQ(of(150001),
            (std::vector<voiceprints::Embedding>{encoded(0, 50000), encoded(50000, 50000), encoded(100000, 50001)}));
  EXPECT_EQ(of(10000), (std::vector<voiceprints::Embedding>{encoded(0, 10000)}));
  EXPECT_TRUE(of(0).empty()) << "a window the model fails on is left out";
}

}  // namespace
}  // namespace tavik::diarization
