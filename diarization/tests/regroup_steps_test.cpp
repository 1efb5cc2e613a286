// The steps of regrouping's second stage on their own: which spans a
// cluster listens to, the best isolated spans, moving the second voice of a
// fused cluster, and merging clusters of one voice down to the floor.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cluster_spans.h"
#include "regroup_refinement.h"
#include "session_fixture.h"
#include "tavik/testing/captured_log.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using voiceprints::Embedding;

// Feeds hand-made spans, windows and embeddings to the refinement steps and checks the indices,
// labels and cluster maps they return. The embeddings have four components and, but for the NaN
// ones, unit length, so their cosines can be read off the numbers. Only SpansByCluster writes
// audio; there a turn's position in m_analysis.turns is also its position in the labels. NAN_F
// checks that unusable numbers neither win a ranking nor cause a merge.
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Vectors along the axes: cosine 1 with themselves, 0 with one another; i must be below 4.
Embedding unit(std::size_t i) {
  Embedding v(4, 0.0f);
  v[i] = 1.0f;
  return v;
}
// The second component brings the length to 1, so the cosine with unit(0) is x: 0.6 gives {0.6,
// 0.8, 0, 0}. x must stay within -1 to 1.
Embedding at_cosine(float x) { return {x, std::sqrt(1.0f - x * x), 0.0f, 0.0f}; }

ClusterSpan span(std::uint32_t voiced_ms, float rms, bool isolated) {
  return {.path = "a.wav", .turn = 0, .start_ms = 0, .length_ms = voiced_ms, .rms = rms, .voiced_ms = voiced_ms,
          .gate = 0.005f, .isolated = isolated};
}

TEST(TopIsolatedSpans, RanksIsolatedSpansOfASecondByVoicedTimesLoudness) {
  // Span 1 is 1 ms short of a second and span 2 is overlapped; both are left out despite weights
  // of 999 and 1500, while the NaN span stays in the list but last.
  const std::vector<ClusterSpan> spans{span(2000, 0.1f, true),  span(999, 1.0f, true),   span(3000, 0.5f, false),
                                       span(1000, 0.2f, true),  span(4000, NAN_F, true), span(1000, 0.2f, true),
                                       span(1500, 0.3f, true)};
  // Weights 450, then 200 three times in list order, then NaN.
  EXPECT_EQ(top_isolated_spans(spans, 24), (std::vector<std::size_t>{6, 0, 3, 5, 4}));
  EXPECT_EQ(top_isolated_spans(spans, 2), (std::vector<std::size_t>{6, 0}));
  EXPECT_TRUE(top_isolated_spans({}, 8).empty());
}

class SpansByCluster : public ::testing::Test {
 protected:
  SpansByCluster() {
    m_session.write_wav("a.wav", voice_track(20000, {{TONE_HZ[0], 0, 20000}}));
    m_analysis.files = {{m_session.folder() / "a.wav", 0, 1}};
  }
  void add(std::uint32_t window_start, std::uint32_t window_ms, TurnIsolation isolation, std::size_t file = 0) {
    m_analysis.turns.push_back({.embedding = std::nullopt,
                                .file = file,
                                .window_start_ms = window_start,
                                .window_ms = window_ms,
                                .isolation = isolation,
                                .start_ms = window_start,
                                .end_ms = window_start + window_ms,
                                .offset_ms = 0});
  }
  FixtureSession m_session{false};
  TrackAnalysis m_analysis;
};

TEST_F(SpansByCluster, ListensToKnownWindowsWithEnoughSpeech) {
  add(0, 3000, TurnIsolation::Isolated);
  add(3000, 199, TurnIsolation::Isolated);     // too short a window
  add(4000, 2000, TurnIsolation::Unknown);     // isolation unknown
  add(6000, 2000, TurnIsolation::Overlapped);
  add(8000, 2000, TurnIsolation::Isolated, 7);  // names no file of the analysis
  add(30000, 2000, TurnIsolation::Isolated);   // past the end of the file
  add(10000, 2000, TurnIsolation::Isolated);
  // One label per added turn, in order. The last turn is usable but has no label and so lands in
  // no list; label 2 keeps turn 3 only, since turn 4 has no file.
  const std::vector<std::optional<std::uint32_t>> labels{0, 0, 1, 2, 2, 4, std::nullopt};
  const SpanMap map = spans_by_cluster(m_analysis, labels);
  ASSERT_EQ(map.size(), 4u) << "an entry for every label in use";
  ASSERT_EQ(map.at(0).size(), 1u);
  EXPECT_EQ(map.at(0)[0].turn, 0u);
  EXPECT_EQ(map.at(0)[0].voiced_ms, 2900u) << "the voice's last pause is trimmed";
  EXPECT_TRUE(map.at(0)[0].isolated);
  EXPECT_TRUE(map.at(1).empty());
  ASSERT_EQ(map.at(2).size(), 1u);
  EXPECT_EQ(map.at(2)[0].turn, 3u);
  EXPECT_FALSE(map.at(2)[0].isolated);
  EXPECT_TRUE(map.at(4).empty());
}

// Window lists of the clusters: (turn, embedding).
ClusterWindows windows(std::initializer_list<std::pair<const std::uint32_t,
                                                       std::vector<std::pair<std::size_t, Embedding>>>> lists) {
  return ClusterWindows(lists);
}

TEST(SplitFusedClusters, MovesTheSecondVoiceAndAWholeTurnWithIt) {
  // Cluster 0 holds voices 0 and 1; turn 5 has windows of both. Cluster 1
  // is voice 2.
  const ClusterWindows lists = windows({{0,
                                         {{0, unit(0)}, {1, unit(0)}, {5, unit(0)}, {2, unit(1)}, {3, unit(1)},
                                          {5, unit(1)}}},
                                        {1, {{6, unit(2)}, {7, unit(2)}}}});
  // Indexed by turn. Voice 1 has the windows of turns 2, 3 and 5, so these move, and turn 5 goes
  // whole though one of its two windows is voice 0; turn 4 has no window and keeps its label.
  Labels labels{0, 0, 0, 0, 0, 0, 1, 1};
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  // The last argument is the first free cluster number; the result is the next free one, 3 after
  // cluster 2 was made.
  EXPECT_EQ(split_fused_clusters(lists, labels, 0.35f, 2), 3u);
  EXPECT_EQ(labels, (Labels{0, 0, 2, 2, 0, 2, 1, 1}));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, "diarize: cluster 0 carried a second voice; 3 window(s) moved to cluster 2");
}

TEST(SplitFusedClusters, LeavesOneVoiceAndFewWindowsAlone) {
  // Cluster 1 holds two unlike voices, but two windows are too few to split on, and the empty
  // cluster is passed over; with no split the free number stays 3.
  const ClusterWindows lists =
      windows({{0, {{0, unit(0)}, {1, unit(0)}, {2, unit(0)}, {3, unit(0)}}}, {1, {{4, unit(1)}, {5, unit(2)}}}, {2, {}}});
  Labels labels{0, 0, 0, 0, 1, 1};
  EXPECT_EQ(split_fused_clusters(lists, labels, 0.35f, 3), 3u);
  EXPECT_EQ(labels, (Labels{0, 0, 0, 0, 1, 1}));
}

MergeEntry entry(std::uint32_t cluster, Embedding voice, std::vector<Embedding> merge_windows = {}) {
  return {.voice = std::move(voice), .cluster = cluster, .windows = std::move(merge_windows)};
}

// The map takes each cluster to the one it ended in, itself when nothing merged; of a merged pair
// the lower number stays.
TEST(MergeSoundAlike, MergesAtTheSameVoiceCosineAndNotBelow) {
  EXPECT_EQ(merge_sound_alike({entry(0, unit(0)), entry(3, at_cosine(0.55f))}, 1),
            (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {3, 0}}));
  EXPECT_EQ(merge_sound_alike({entry(0, unit(0)), entry(3, at_cosine(0.549f))}, 1),
            (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {3, 3}}));
}

TEST(MergeSoundAlike, StopsAtTheFloorAndTakesTheClosestPairFirst) {
  // 1 and 2 are close as well, 0.6 x 0.9 + 0.8 x 0.436 or about 0.889, so only the order by
  // closeness keeps 2 from joining 1.
  const std::vector<MergeEntry> three{entry(0, unit(0)), entry(1, at_cosine(0.6f)), entry(2, at_cosine(0.9f))};
  EXPECT_EQ(merge_sound_alike(three, 3), (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 1}, {2, 2}}));
  // 0 and 2 are closest (0.9); their mean then meets 1 above 0.55.
  EXPECT_EQ(merge_sound_alike(three, 2), (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 1}, {2, 0}}));
  EXPECT_EQ(merge_sound_alike(three, 0), (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 0}, {2, 0}}));
}

TEST(MergeSoundAlike, AsksTheWindowsAndNeverMergesOnNaN) {
  // Close voices whose windows disagree stay apart.
  EXPECT_EQ(merge_sound_alike({entry(0, unit(0), {unit(0), unit(0)}), entry(1, at_cosine(0.9f), {unit(1), unit(1)})}, 1),
            (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 1}}));
  // A NaN cosine fails every comparison with the threshold; it must also not hide the good pair of
  // 1 and 2 in the last case.
  Embedding nan = unit(0);
  nan[0] = NAN_F;
  EXPECT_EQ(merge_sound_alike({entry(0, nan), entry(1, unit(0))}, 1),
            (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 1}}));
  EXPECT_EQ(merge_sound_alike({entry(0, nan), entry(1, unit(0)), entry(2, unit(0))}, 1),
            (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 1}, {2, 1}}));
}

}  // namespace
}  // namespace tavik::diarization
