// The shared vector arithmetic and the clustering: normalisation,
// centroids, the seeded k-means with its fixed draws, and the anchor merge.

#include "tavik/voiceprints/clustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace tavik::voiceprints {
namespace {

using Labels = std::vector<std::uint32_t>;

TEST(UnitNormalize, DividesByTheNormAndLeavesZerosAlone) {
  // The norm of (3, 4) is 5, hence 0.6 and 0.8. A zero vector has no direction, and dividing by
  // its norm would give NaN.
  EXPECT_EQ(unit_normalize({3.0f, 4.0f}), (Embedding{0.6f, 0.8f}));
  EXPECT_EQ(unit_normalize({0.0f, 0.0f}), (Embedding{0.0f, 0.0f}));
  EXPECT_EQ(unit_normalize({}), Embedding{});
}

TEST(DotProduct, IsZeroForVectorsOfDifferentLengths) {
  EXPECT_EQ(dot_product(std::vector<float>{1.0f, 2.0f}, std::vector<float>{3.0f, 4.0f}), 11.0f);
  // The common prefix alone would give 1 + 4 = 5; the expected 0 shows that vectors of unequal
  // length aren't compared in part.
  EXPECT_EQ(dot_product(std::vector<float>{1.0f, 2.0f}, std::vector<float>{1.0f, 2.0f, 3.0f}), 0.0f);
  EXPECT_EQ(dot_product(std::vector<float>{}, std::vector<float>{}), 0.0f);
}

TEST(ClusterCentroids, NormaliseEachClustersSumAndIgnoreLabelsOutsideTheList) {
  const std::vector<Embedding> embeddings = {{1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
  // Embeddings 0 and 1 sum to (1, 1) in cluster 0, which normalises to 1/√2 in both places. Label
  // 7 is not below the count of 3, so the last embedding joins no cluster, and cluster 1 keeps a
  // zero vector.
  const auto centroids = cluster_centroids(embeddings, Labels{0, 0, 2, 7}, 3);
  ASSERT_EQ(centroids.size(), 3u);
  EXPECT_FLOAT_EQ(centroids[0][0], 1.0f / std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(centroids[0][1], 1.0f / std::sqrt(2.0f));
  EXPECT_EQ(centroids[1], (Embedding{0.0f, 0.0f})) << "a cluster without members";
  EXPECT_EQ(centroids[2], (Embedding{1.0f, 0.0f}));
  EXPECT_EQ(cluster_centroids(embeddings, Labels{1}, 2)[1], (Embedding{1.0f, 0.0f}))
      << "embeddings without a label are left out";
}

// `count` embeddings are clustered into `k` groups, and `labels` is the exact result expected.
struct TrivialCase {
  std::string name;
  std::size_t count;
  std::size_t k;
  Labels labels;
};

class KmeansTrivial : public ::testing::TestWithParam<TrivialCase> {};

TEST_P(KmeansTrivial, NeedsNoClustering) {
  std::vector<Embedding> embeddings;
  // The directions (1, 0), (1, 1), (1, 2) and so on all differ, so a shared label in the
  // one-cluster cases comes from k and not from equal inputs.
  for (std::size_t i = 0; i < GetParam().count; ++i) embeddings.push_back(unit_normalize({1.0f, float(i)}));
  EXPECT_EQ(kmeans_cluster_embeddings(embeddings, GetParam().k), GetParam().labels);
}

// With k at or above the count, each embedding keeps its own index as label, so k = 7 over five
// embeddings uses five labels. A k of zero behaves like one.
INSTANTIATE_TEST_SUITE_P(Kmeans, KmeansTrivial,
                         ::testing::Values(TrivialCase{"KEqualsN", 5, 5, {0, 1, 2, 3, 4}},
                                           TrivialCase{"KAboveN", 5, 7, {0, 1, 2, 3, 4}},
                                           TrivialCase{"KOne", 5, 1, {0, 0, 0, 0, 0}},
                                           TrivialCase{"KZero", 5, 0, {0, 0, 0, 0, 0}},
                                           TrivialCase{"NoEmbeddings", 0, 3, {}}),
                         [](const auto& info) { return info.param.name; });

// The restarts' generator as k-means uses it: the first draw of restart r.
float first_draw(std::uint64_t restart) {
  // The leading term of the result is the seed shifted left by 30 bits, so the draw is close to
  // seed / 2^34. For restart 0 that is 2654435769 / 17179869184, about 0.1545, and each further
  // restart adds only about 0.0011. This is why the draws lie so close together.
  std::uint64_t x = restart * 0x1234567 + 0x9E3779B9;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  // The top 31 bits, scaled by 2^-31, map the state onto the range from 0 to 1.
  return static_cast<float>(x >> 33) * 0x1p-31f;
}

TEST(Kmeans, TheFirstDrawOfEveryRestartIsNearAFifth) {
  EXPECT_NEAR(first_draw(0), 0.15533306f, 1e-7f);
  // These bounds decide which embedding starts a run: 0.160 × 6 = 0.96 still picks embedding 0,
  // while 0.154 × 7 = 1.078 is already past it.
  for (std::uint64_t r = 0; r < 6; ++r) {
    EXPECT_GE(first_draw(r), 0.154f);
    EXPECT_LE(first_draw(r), 0.160f);
  }
}

TEST(Kmeans, TheFirstCentreIsTheDrawnEmbedding) {
  // Six embeddings: every restart starts from embedding 0 (0.155 × 6 < 1).
  // With one odd embedding far from the rest and k = 2, the odd one is the
  // far-away second centre, so it ends alone whatever the restart.
  const std::vector<Embedding> embeddings = {{1.0f, 0.0f}, {0.99f, 0.14f}, {0.98f, 0.2f},
                                             {0.97f, 0.24f}, {0.96f, 0.28f}, {0.0f, 1.0f}};
  EXPECT_EQ(kmeans_cluster_embeddings(embeddings, 2), (Labels{0, 0, 0, 0, 0, 1}));
}

TEST(Kmeans, SeparatesTwoDirections) {
  const Embedding a = {1.0f, 0.0f};
  const Embedding b = {0.0f, 1.0f};
  // The label numbers are checked too, not just the grouping. Both lists have six entries, so the
  // first centre is embedding 0, an `a`, and its group is cluster 0.
  EXPECT_EQ(kmeans_cluster_embeddings(std::vector<Embedding>{a, a, a, b, b, b}, 2), (Labels{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(kmeans_cluster_embeddings(std::vector<Embedding>{a, b, a, b, a, b}, 2), (Labels{0, 1, 0, 1, 0, 1}));
}

// Returns `voices * each` unit vectors with the voices interleaved, so that embedding i belongs to
// voice i % voices. The fixed seed makes the list the same on every call.
std::vector<Embedding> noisy_voices(std::size_t voices, std::size_t each, std::size_t dim, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<Embedding> centres;
  for (std::size_t v = 0; v < voices; ++v) {
    Embedding c(dim);
    for (float& x : c) x = noise(random);
    centres.push_back(unit_normalize(std::move(c)));
  }
  std::vector<Embedding> out;
  for (std::size_t i = 0; i < voices * each; ++i) {
    Embedding e = centres[i % voices];
    // At 256 dimensions the noise has a length of about 0.03 × 16 = 0.48 against a centre of
    // length 1. Members of a voice stay close together, while random centres are nearly at right
    // angles to one another.
    for (float& x : e) x += 0.03f * noise(random);
    out.push_back(unit_normalize(std::move(e)));
  }
  return out;
}

TEST(Kmeans, IsDeterministicAndFindsTheVoices) {
  const auto embeddings = noisy_voices(4, 25, 256, 3);
  const Labels first = kmeans_cluster_embeddings(embeddings, 4);
  EXPECT_EQ(kmeans_cluster_embeddings(embeddings, 4), first);
  // Embedding i belongs to voice i % 4: one label per voice, all distinct.
  for (std::size_t i = 4; i < embeddings.size(); ++i) EXPECT_EQ(first[i], first[i % 4]) << i;
  // The loop above would also pass if all embeddings had one label; these six pairs rule that out.
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[0], first[2]);
  EXPECT_NE(first[0], first[3]);
  EXPECT_NE(first[1], first[2]);
  EXPECT_NE(first[1], first[3]);
  EXPECT_NE(first[2], first[3]);
}

TEST(Kmeans, AnEmbeddingOfAnotherLengthIsFarFromEveryCentre) {
  // Its dot product with every centre of the usual length is 0 (distance
  // 1), so it never draws a real group apart: the two directions still
  // come out as two clusters.
  std::vector<Embedding> embeddings = {{1.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}, {0.6f, 0.8f, 0.0f}};
  const Labels labels = kmeans_cluster_embeddings(embeddings, 2);
  // Only relations are checked: the cluster numbers may come out either way, and the odd
  // embedding's own label is left open.
  EXPECT_EQ(labels[0], labels[1]);
  EXPECT_EQ(labels[2], labels[3]);
  EXPECT_NE(labels[0], labels[2]);
}

TEST(MergeByAnchor, JoinsClustersOfTheSameAnchorAndRenumbers) {
  const std::vector<Embedding> embeddings = {{1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {0.96f, 0.28f}};
  const std::vector<Anchor> anchor = {{-1, {1.0f, 0.0f}}};
  // Label 1 has the centroid (1, 0) and scores 1.0, label 2 scores 0.96 and label 0 scores 0. The
  // first two pass 0.62 and join. New numbers follow first appearance, so label 1 becomes 0 and
  // label 0 becomes 1.
  EXPECT_EQ(merge_clusters_by_anchor(Labels{1, 0, 1, 2}, embeddings, anchor, 0.62f), (Labels{0, 1, 0, 0}));
  EXPECT_EQ(merge_clusters_by_anchor(Labels{3, 3, 7}, embeddings, {}, 0.62f), (Labels{0, 0, 1}));
  EXPECT_EQ(merge_clusters_by_anchor(Labels{5, 0, 5, 2}, embeddings, anchor, 1.5f), (Labels{0, 1, 0, 2}))
      << "a threshold above every score only renumbers";
  // A NaN threshold joins nothing, as comparisons with NaN are false. A score test turned round to
  // "not below the threshold" would join clusters here.
  EXPECT_EQ(merge_clusters_by_anchor(Labels{1, 0, 1, 2}, embeddings, anchor, std::nanf("")), (Labels{0, 1, 0, 2}));
  EXPECT_EQ(merge_clusters_by_anchor(Labels{}, embeddings, anchor, 0.62f), Labels{});
}

TEST(MergeByAnchor, EachClusterGoesToItsBestAnchor) {
  const std::vector<Embedding> embeddings = {{1.0f, 0.0f}, {0.0f, 1.0f}, {0.96f, 0.28f}, {0.28f, 0.96f}};
  const std::vector<Anchor> anchors = {{1, {1.0f, 0.0f}}, {2, {0.0f, 1.0f}}};
  // Cluster 2 scores 0.96 with the first anchor and 0.28 with the second; cluster 3 is the mirror
  // image. Both pairs pass the threshold, but clusters on different anchors stay apart.
  EXPECT_EQ(merge_clusters_by_anchor(Labels{0, 1, 2, 3}, embeddings, anchors, 0.62f), (Labels{0, 1, 0, 1}));
}

TEST(MergeByAnchor, AHugeLabelMakesNoHugeList) {
  const std::vector<Embedding> embeddings = {{1.0f, 0.0f}, {1.0f, 0.0f}};
  const std::vector<Anchor> anchor = {{-1, {1.0f, 0.0f}}};
  // Labels are names, not positions: a list indexed by them would need 4000000001 entries for two
  // embeddings.
  EXPECT_EQ(merge_clusters_by_anchor(Labels{4000000000u, 0}, embeddings, anchor, 0.62f), (Labels{0, 0}));
}

}  // namespace
}  // namespace tavik::voiceprints
