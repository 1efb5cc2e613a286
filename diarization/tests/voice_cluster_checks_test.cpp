// The voice cluster checks: the mixed-cluster split and its refusals, the
// single-voice and sound-alike checks, the closest pair of clusters, and
// NaN similarities that never pass a check nor win a maximum.

#include "tavik/diarization/voice_cluster_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "embedding_means.h"

namespace tavik::diarization {
namespace {

using voiceprints::Embedding;

constexpr float CHECK_NAN = std::numeric_limits<float>::quiet_NaN();

// A unit vector at cosine `x` from (1, 0).
Embedding plane_at_cosine(float x) { return {x, std::sqrt(1.0f - x * x)}; }
const Embedding A{1.0f, 0.0f};

// Two of `a`, then two of `b`.
std::vector<Embedding> two_pairs(const Embedding& a, const Embedding& b) { return {a, a, b, b}; }

TEST(SplitMixedCluster, SplitsTwoTightPairsIntoThosePairs) {
  const std::vector<Embedding> embeddings{A, {0.99f, 0.141f}, plane_at_cosine(0.1f), {0.12f, 0.99f}};
  const auto split = split_mixed_cluster(embeddings, 0.9f, std::nullopt);
  ASSERT_TRUE(split);
  EXPECT_EQ(*split, (ClusterSplit{{0, 1}, {2, 3}}));
}

TEST(SplitMixedCluster, NeverSplitsThreeEmbeddings) {
  EXPECT_FALSE(split_mixed_cluster({A, A, plane_at_cosine(-1.0f)}, 0.0f, std::nullopt));
  EXPECT_FALSE(split_mixed_cluster({}, 0.0f, std::nullopt));
}

TEST(SplitMixedCluster, RefusesALoneMemberAgainstThree) {
  EXPECT_FALSE(split_mixed_cluster({A, A, A, plane_at_cosine(0.0f)}, 0.5f, std::nullopt));
}

TEST(SplitMixedCluster, RefusesHalvesBelowTheSplitFloor) {
  // Two opposite pairs whose members sit at cosine 0.7 from each other.
  const Embedding b = plane_at_cosine(0.7f);
  const std::vector<Embedding> loose{A, b, {-1.0f, 0.0f}, {-b[0], -b[1]}};
  ASSERT_EQ(split_mixed_cluster(loose, 0.6f, std::nullopt), (ClusterSplit{{0, 1}, {2, 3}}));
  EXPECT_FALSE(split_mixed_cluster(loose, 0.75f, std::nullopt));
}

TEST(SplitMixedCluster, RefusesCentroidsAtExactlyTheSameVoiceCosine) {
  // Doubling a vector keeps its direction exactly, so each half's centroid
  // is its member and the centroids meet at exactly the cosine given.
  for (const float x : {0.55f, 0.5499f}) {
    ASSERT_EQ(normalized_sum(std::vector<Embedding>{plane_at_cosine(x), plane_at_cosine(x)}), plane_at_cosine(x));
    ASSERT_EQ(voiceprints::dot_product(A, plane_at_cosine(x)), x);
  }
  EXPECT_FALSE(split_mixed_cluster(two_pairs(A, plane_at_cosine(0.55f)), 0.5f, std::nullopt));
  EXPECT_TRUE(split_mixed_cluster(two_pairs(A, plane_at_cosine(0.5499f)), 0.5f, std::nullopt));
}

TEST(SplitMixedCluster, HalvesMayBeNoCloserThanTheSeparationAllows) {
  EXPECT_TRUE(split_mixed_cluster(two_pairs(A, plane_at_cosine(0.35f)), 0.5f, 0.30f));
  EXPECT_FALSE(split_mixed_cluster(two_pairs(A, plane_at_cosine(0.36f)), 0.5f, 0.30f));
  // Without a separation the step is skipped.
  EXPECT_TRUE(split_mixed_cluster(two_pairs(A, plane_at_cosine(0.5f)), 0.5f, std::nullopt));
  EXPECT_FALSE(split_mixed_cluster(two_pairs(A, plane_at_cosine(0.5f)), 0.5f, 0.30f));
}

TEST(SplitMixedCluster, NaNNeitherSplitsNorCrashes) {
  const Embedding nan{CHECK_NAN, CHECK_NAN};
  EXPECT_FALSE(split_mixed_cluster({nan, nan, nan, nan}, 0.0f, std::nullopt));
  EXPECT_FALSE(split_mixed_cluster({A, A, nan, nan}, 0.0f, std::nullopt));
  EXPECT_FALSE(split_mixed_cluster(two_pairs(A, plane_at_cosine(0.0f)), 0.5f, CHECK_NAN));
}

// A cluster whose two-centroid assignment takes one more member each round
// for 14 rounds: four voices at angle 0, 64 at 2.4 rad and, between them, a
// chain of 13 a round's boundary passes one at a time. The split is the
// assignment after at most 10 rounds: the four and the first ten of the
// chain, not those of an earlier round or of the settled assignment.
TEST(SplitMixedCluster, TheAssignmentStopsAfterTenRounds) {
  std::vector<Embedding> embeddings(4, A);
  for (const float angle : {1.08f, 1.219475f, 1.31405f, 1.394888f, 1.463494f, 1.522212f, 1.572889f, 1.616992f,
                            1.655682f, 1.689879f, 1.720318f, 1.747585f, 1.772157f}) {
    embeddings.push_back({std::cos(angle), std::sin(angle)});
  }
  for (int i = 0; i < 64; ++i) embeddings.push_back({std::cos(2.4f), std::sin(2.4f)});
  ClusterSplit ten_rounds;
  for (std::size_t k = 0; k < embeddings.size(); ++k) (k < 14 ? ten_rounds.first : ten_rounds.second).push_back(k);
  EXPECT_EQ(split_mixed_cluster(embeddings, 0.0f, std::nullopt), ten_rounds)
      << "after 2 rounds the first half holds 6, once settled 17";
}

TEST(IsSingleVoice, NoneOrOneEmbeddingIsOneVoice) {
  EXPECT_TRUE(is_single_voice({}, 0.9f, std::nullopt));
  EXPECT_TRUE(is_single_voice({A}, 0.9f, std::nullopt));
}

TEST(IsSingleVoice, AVectorOfAnotherLengthCountsZeroInEveryPair) {
  // Pairs: A·A = 1, and 0 twice with the three-value vector: a mean of 1/3.
  const std::vector<Embedding> embeddings{A, A, {1.0f, 0.0f, 0.0f}};
  EXPECT_TRUE(is_single_voice(embeddings, 0.33f, std::nullopt));
  EXPECT_FALSE(is_single_voice(embeddings, 0.34f, std::nullopt));
}

TEST(IsSingleVoice, AClusterThatSplitsIsNotOneVoice) {
  EXPECT_FALSE(is_single_voice(two_pairs(A, plane_at_cosine(0.0f)), 0.5f, std::nullopt));
  EXPECT_TRUE(is_single_voice({A, A, A, A}, 0.5f, std::nullopt));
  EXPECT_FALSE(is_single_voice({A, {CHECK_NAN, 0.0f}}, 0.0f, std::nullopt));
}

TEST(ClustersSoundAlike, ClustersOfOneWindowAlwaysSoundAlike) {
  EXPECT_TRUE(clusters_sound_alike({A}, {plane_at_cosine(-1.0f), plane_at_cosine(-1.0f)}));
  EXPECT_TRUE(clusters_sound_alike({A, A}, {}));
}

TEST(ClustersSoundAlike, ComparesTheCrossMeanWithTheInnerMeans) {
  EXPECT_TRUE(clusters_sound_alike({A, A}, {plane_at_cosine(0.9f), plane_at_cosine(0.9f)}));
  EXPECT_FALSE(clusters_sound_alike({A, A}, {plane_at_cosine(0.8f), plane_at_cosine(0.8f)}));
  EXPECT_FALSE(clusters_sound_alike({A, A}, {{CHECK_NAN, 0.0f}, A}));
}

TEST(ClosestClusterSimilarity, TakesTheClosestPairOfNonEmptyClusters) {
  EXPECT_EQ(closest_cluster_similarity({{A}, {}, {}}), std::nullopt);
  EXPECT_EQ(closest_cluster_similarity({}), std::nullopt);
  const auto closest = closest_cluster_similarity({{A}, {plane_at_cosine(0.2f)}, {}, {plane_at_cosine(0.7f)}});
  ASSERT_TRUE(closest);
  EXPECT_FLOAT_EQ(*closest, voiceprints::dot_product(plane_at_cosine(0.2f), plane_at_cosine(0.7f)));
}

TEST(ClosestClusterSimilarity, ANaNNeverWins) {
  const Embedding nan{CHECK_NAN, CHECK_NAN};
  EXPECT_EQ(closest_cluster_similarity({{nan}, {A}, {plane_at_cosine(0.3f)}}), 0.3f);
  EXPECT_EQ(closest_cluster_similarity({{A}, {plane_at_cosine(0.3f)}, {nan}}), 0.3f);
  std::optional<float> best;
  keep_max(best, CHECK_NAN);
  keep_max(best, -2.0f);
  keep_max(best, CHECK_NAN);
  EXPECT_EQ(best, -2.0f);
}

}  // namespace
}  // namespace tavik::diarization
