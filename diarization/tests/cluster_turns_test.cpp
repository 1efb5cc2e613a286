// Cluster turn collection: a cluster's segments narrowed to its sample
// windows, the other speakers' spans, the tracks and chunks left out, and
// the read and parse errors.

#include "tavik/diarization/cluster_turns.h"

#include <gtest/gtest.h>

#include <cmath>

#include "session_fixture.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;

// Checks which turns collect_cluster_turns reads from a two-chunk session written to disk. The
// fixture's constructor lays down the audio and the manifest but no transcript, so write has to
// run before collect. m_manifest is shared between the steps of a test: file names are edited in
// it, and write saves them together with the sample windows. Segments and file offsets count from
// the start of their chunk, start_ms and sample windows from the start of the session, which puts
// chunk 2 at 30000 ms.
constexpr std::uint32_t TURNS_CHUNK_MS = 30000;
constexpr std::uint32_t TURNS_CLUSTER = 3;

class CollectClusterTurns : public ::testing::Test {
 protected:
  CollectClusterTurns() {
    for (std::uint32_t index : {1, 2}) {
      m_session.write_wav(chunk_wav(index, "mic.wav"), steady_tone(TONE_HZ[0], TURNS_CHUNK_MS));
      m_session.write_wav(chunk_wav(index, "system.wav"), steady_tone(TONE_HZ[1], TURNS_CHUNK_MS));
    }
    m_manifest = manifest_of({chunk_entry(1, TURNS_CHUNK_MS), chunk_entry(2, TURNS_CHUNK_MS)});
    m_session.write_manifest(m_manifest);
  }

  void write(const std::vector<transcript::ChunkTranscript>& chunks,
             const std::vector<recording::ClusterSampleSpan>& spans = {}) {
    // Replaces the spans of an earlier call, so a call without spans also clears them, while other
    // edits to m_manifest are kept.
    m_manifest.cluster_sample_spans = spans;
    m_session.write_manifest(m_manifest);
    m_session.write_transcript(session_transcript(chunks));
  }

  // An error fails the test here and gives back empty turns, so the error tests call
  // collect_cluster_turns themselves.
  ClusterTurns collect() const {
    auto collected = collect_cluster_turns(m_session.folder(), TURNS_CLUSTER);
    EXPECT_TRUE(collected) << collected.error().display();
    return collected.value_or(ClusterTurns{});
  }

  // The turn of a whole window of the steady mic tone of chunk `index`.
  ClusterTurn mic_turn(std::uint32_t index, std::string text, std::uint32_t from, std::uint32_t to) const {
    // Chunks count from 1: chunk 1 is shifted by 0 and chunk 2 by 30000, so 500 ms into chunk 2 is
    // 30500 on the timeline.
    const std::uint32_t offset = (index - 1) * TURNS_CHUNK_MS;
    return {.wav_path = m_session.folder() / chunk_wav(index, "mic.wav"),
            .text = std::move(text),
            .file_offset_ms = from,
            .start_ms = from + offset,
            .usable_ms = to - from,
            .voiced_ms = to - from,
            .loudness = m_tone_rms,
            .speech_gate = 0.005f};
  }

  FixtureSession m_session{false};
  recording::SessionManifest m_manifest;
  // The loudness of the steady tone (0.3 full scale): 0.3 / √2.
  float m_tone_rms = [] {
    // Sums in double because the squares of a second of these 16-bit samples overrun 32 bits;
    // dividing by 32768 brings the root mean square to a full scale of 1, about 0.21 here.
    double squares = 0.0;
    const Pcm tone = steady_tone(TONE_HZ[0], 1000);
    for (const auto s : tone) squares += static_cast<double>(s) * s;
    return static_cast<float>(std::sqrt(squares / static_cast<double>(tone.size())) / 32768.0);
  }();
};

TEST_F(CollectClusterTurns, UsesWholeSegmentsWithoutSampleWindows) {
  write({chunk_transcript(
             1, {track(TrackKind::Mic, {segment(1000, 2500, "first words", TURNS_CLUSTER),
                                        segment(3000, 4000, "someone else", 1), segment(5000, 6000, "nobody yet")}),
                 track(TrackKind::System, {segment(2000, 3000, "remote", 4)})}),
         chunk_transcript(2, {track(TrackKind::Mic, {segment(500, 1700, "later words", TURNS_CLUSTER),
                                                     segment(2000, 1000, "backwards", TURNS_CLUSTER)})})});
  ClusterTurns got = collect();
  ASSERT_EQ(got.turns.size(), 2u);
  EXPECT_NEAR(got.turns[0].loudness, m_tone_rms, 2e-3f);
  EXPECT_NEAR(got.turns[1].loudness, m_tone_rms, 2e-3f);
  // Loudness is measured and only close to the computed value, so once checked it is set equal,
  // and the comparisons below can be exact on all the other fields.
  got.turns[0].loudness = got.turns[1].loudness = m_tone_rms;
  EXPECT_EQ(got.turns[0], mic_turn(1, "first words", 1000, 2500));
  EXPECT_EQ(got.turns[1], mic_turn(2, "later words", 500, 1700));
  // The order is that of the transcript, microphone track first, not of time. The segment without
  // a speaker counts for nobody, and the one that ends before it starts gives no turn.
  EXPECT_EQ(got.others, (std::vector<OtherSpan>{{3000, 4000}, {2000, 3000}}));

  // An entry without windows is the same as none.
  write({chunk_transcript(2, {track(TrackKind::Mic, {segment(500, 1700, "later words", TURNS_CLUSTER)})})},
        {{TURNS_CLUSTER, {}}});
  got = collect();
  ASSERT_EQ(got.turns.size(), 1u);
  EXPECT_EQ(got.turns[0].usable_ms, 1200u);
}

struct WindowCase {
  std::string name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> usable;  // on the timeline
};

class SampleWindows : public CollectClusterTurns, public ::testing::WithParamInterface<WindowCase> {};

// The entry for the neighbouring cluster covers the whole session; if it were used by mistake, the
// segment would stay whole in every case.
TEST_P(SampleWindows, NarrowAShortSegmentToTheLongestOverlap) {
  // A segment of 1.5 s at 10 s of chunk 2 (40 s on the timeline).
  write({chunk_transcript(2, {track(TrackKind::Mic, {segment(10000, 11500, "the words", TURNS_CLUSTER)})})},
        {{TURNS_CLUSTER + 1, {{0, 100000}}}, {TURNS_CLUSTER, GetParam().windows}});
  const ClusterTurns got = collect();
  if (!GetParam().usable) {
    EXPECT_TRUE(got.turns.empty());
    return;
  }
  ASSERT_EQ(got.turns.size(), 1u);
  EXPECT_EQ(got.turns[0].start_ms, GetParam().usable->first);
  EXPECT_EQ(got.turns[0].usable_ms, GetParam().usable->second - GetParam().usable->first);
  // Taking off chunk 2's 30000 ms turns 41100 on the timeline into 11100 in the file.
  EXPECT_EQ(got.turns[0].file_offset_ms, GetParam().usable->first - TURNS_CHUNK_MS);
  EXPECT_EQ(got.turns[0].voiced_ms, got.turns[0].usable_ms);
}

// The segment spans 40000 to 41500. In the first case both windows overlap it by 400 ms, 40000 to
// 40400 and 41100 to 41500, and the later wins; in the second the overlaps are 400 and 150. The
// limit lies at 200: 40000 to 40199 and 41302 to 41500 give 199 and 198 and leave nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleWindows,
    ::testing::Values(
        WindowCase{"EqualOverlapsTakeTheLaterWindow", {{39600, 40400}, {41100, 42000}}, {{41100, 41500}}},
        WindowCase{"TheLongerOverlapWins", {{39600, 40400}, {41350, 42000}}, {{40000, 40400}}},
        WindowCase{"AnOverlapOf200MsIsKept", {{39801, 40200}}, {{40000, 40200}}},
        WindowCase{"AnOverlapOf199MsIsNot", {{39801, 40199}, {41302, 43000}}, std::nullopt},
        WindowCase{"WindowsElsewhereLeaveNothing", {{0, 39000}, {42000, 50000}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(CollectClusterTurns, LeavesOutChunksAndTracksWithoutAFile) {
  // Chunk 2's microphone is a link out of the session folder.
  m_session.write_wav("../../x.wav", steady_tone(TONE_HZ[2], TURNS_CHUNK_MS));
  fs::create_symlink(m_session.outside("x.wav"), m_session.folder() / "chunks/0002/out.wav");
  m_manifest.chunks[1].mic_wav_relative = "chunks/0002/out.wav";
  // Names a folder, which exists but is not a file, so the system track counts as having no audio.
  m_manifest.chunks[0].system_wav_relative = "chunks/0001";
  write({chunk_transcript(
             1, {track(TrackKind::System, {segment(0, 1000, "folder", TURNS_CLUSTER), segment(0, 1000, "x", 1)}),
                 track(TrackKind::MicAec, {segment(0, 1000, "no echo-free file", TURNS_CLUSTER)}),
                 track(TrackKind::Mic, {segment(2000, 3000, "kept", TURNS_CLUSTER)})}),
         chunk_transcript(
             2, {track(TrackKind::Mic, {segment(0, 1000, "outside", TURNS_CLUSTER), segment(0, 1000, "y", 1)})}),
         chunk_transcript(
             5, {track(TrackKind::Mic, {segment(0, 1000, "no chunk", TURNS_CLUSTER), segment(0, 1000, "z", 1)})})});
  const ClusterTurns got = collect();
  ASSERT_EQ(got.turns.size(), 1u);
  EXPECT_EQ(got.turns[0].text, "kept");
  // The dropped system track, chunk 2 and chunk 5 each held a segment of speaker 1; a track
  // without audio gives no other spans either.
  EXPECT_TRUE(got.others.empty());
}

TEST_F(CollectClusterTurns, PrefersTheDedupTranscript) {
  write({chunk_transcript(1, {track(TrackKind::Mic, {segment(1000, 2000, "full", TURNS_CLUSTER)})})});
  m_session.write_transcript(session_transcript({chunk_transcript(
                                 1, {track(TrackKind::Mic, {segment(3000, 4000, "deduplicated", TURNS_CLUSTER)})})}),
                             "transcript.dedup.json");
  const ClusterTurns got = collect();
  ASSERT_EQ(got.turns.size(), 1u);
  EXPECT_EQ(got.turns[0].text, "deduplicated");
}

TEST_F(CollectClusterTurns, FailsOnlyOnUnreadableOrUnparsableDocuments) {
  // The constructor wrote no transcript, which reads as Io; documents that are there but do not
  // parse give Config.
  auto missing = collect_cluster_turns(m_session.folder(), TURNS_CLUSTER);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DiarizeErrorKind::Io);

  m_session.write_file("transcript.json", Bytes{'{'});
  auto broken = collect_cluster_turns(m_session.folder(), TURNS_CLUSTER);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), DiarizeErrorKind::Config);
  EXPECT_TRUE(broken.error().text().starts_with("parse transcript: ")) << broken.error().text();

  // Puts back a valid transcript, so that the next error can come only from the manifest.
  write({});
  m_session.write_file("manifest.json", Bytes{'{'});
  auto manifest = collect_cluster_turns(m_session.folder(), TURNS_CLUSTER);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind(), DiarizeErrorKind::Config);
  EXPECT_TRUE(manifest.error().text().starts_with("parse manifest: ")) << manifest.error().text();

  fs::remove(m_session.folder() / "manifest.json");
  auto no_manifest = collect_cluster_turns(m_session.folder(), TURNS_CLUSTER);
  ASSERT_FALSE(no_manifest);
  EXPECT_EQ(no_manifest.error().kind(), DiarizeErrorKind::Io);
}

TEST_F(CollectClusterTurns, TakesSegmentsWithoutWordsOrWithStaleSplitGroups) {
  std::vector<transcript::Segment> segments{segment(1000, 2500, "no words", TURNS_CLUSTER),
                                            segment(3000, 4000, "a stale piece", TURNS_CLUSTER),
                                            segment(5000, 6000, "another piece", TURNS_CLUSTER)};
  segments[0].words.clear();
  // Both pieces keep the same group number though one has lost its words; each must still come out
  // as a turn with its own bounds.
  segments[1].split_group = 7;
  segments[2].split_group = 7;
  segments[2].words.clear();
  write({chunk_transcript(1, {track(TrackKind::Mic, segments)})});
  const ClusterTurns got = collect();
  ASSERT_EQ(got.turns.size(), 3u);
  EXPECT_EQ(got.turns[0].text, "no words");
  EXPECT_EQ(got.turns[1].usable_ms, 1000u);
  EXPECT_EQ(got.turns[2].start_ms, 5000u);
}

TEST_F(CollectClusterTurns, PassesOverSegmentsWithoutEnoughSpeech) {
  // Only 150 ms of this track sound: the 400 ms segment around them is long enough by itself but
  // holds too little voice, so length alone does not make a turn.
  m_session.write_wav(chunk_wav(1, "mic.wav"), voice_track(TURNS_CHUNK_MS, {{TONE_HZ[0], 5000, 5150}}));
  write({chunk_transcript(1, {track(TrackKind::Mic, {segment(1000, 3000, "silence", TURNS_CLUSTER),
                                                     segment(4900, 5300, "a short sound", TURNS_CLUSTER),
                                                     segment(6000, 6150, "too short", TURNS_CLUSTER)})})});
  EXPECT_TRUE(collect().turns.empty());
}

}  // namespace
}  // namespace tavik::diarization
