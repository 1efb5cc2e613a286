// The changes diarization and speaker management make to a manifest.

#include "tavik/recording/manifest_changes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tavik/recording/mapped_clusters.h"

// Cases name only the members they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tavik::recording {
namespace {

// The order member carries each entry's original position, so comparing whole vectors shows both
// which entries stayed and whether they were rearranged.
struct Turn {
  std::uint32_t cluster;
  int order;
  bool operator==(const Turn&) const = default;
};

TEST(MappedClusters, KeepsTheEntriesOfMappedClustersInOrder) {
  // Clusters 7 and 9 are not keys of the map, so the entries with order 1 and 4 go. Cluster 0
  // stays last although its key sorts first: the order of the entries counts, not that of the
  // keys.
  std::vector<Turn> turns = {{2, 0}, {7, 1}, {2, 2}, {0, 3}, {9, 4}};
  const std::map<std::uint32_t, std::string> named = {{0, "Ann"}, {2, "Bo"}};
  retain_mapped_clusters(turns, named, [](const Turn& t) { return t.cluster; });
  EXPECT_EQ(turns, (std::vector<Turn>{{2, 0}, {2, 2}, {0, 3}}));
  // A set works as well as a map, because only the keys matter. An empty container maps no cluster
  // and so removes every entry.
  retain_mapped_clusters(turns, std::set<std::uint32_t>{0}, [](const Turn& t) { return t.cluster; });
  EXPECT_EQ(turns, (std::vector<Turn>{{0, 3}}));
  retain_mapped_clusters(turns, std::map<std::uint32_t, int>{}, [](const Turn& t) { return t.cluster; });
  EXPECT_TRUE(turns.empty());
}

TEST(MixedClusters, KeepsCurrentOnesAppendsNewOnesAndReplacesSeparation) {
  SessionManifest manifest;
  manifest.mixed_clusters = {1, 2, 3, 2};
  manifest.speaker_separation = 0.5F;
  // From {1, 2, 3, 2} only 1 is dropped, as it is not among the current clusters {2, 3}. Then {3,
  // 7} is appended as it is, so 3 appears twice: neither step removes duplicates. The empty
  // separation clears the earlier 0.5 instead of keeping it.
  apply_mixed_clusters(manifest, {2, 3}, {3, 7}, std::nullopt);
  EXPECT_EQ(manifest.mixed_clusters, (std::vector<std::uint32_t>{2, 3, 2, 3, 7}));
  EXPECT_FALSE(manifest.speaker_separation.has_value());
}

TEST(EnrolledLabel, ReplacesEveryLabelOfTheCluster) {
  SessionManifest manifest;
  SpeakerLabel kept{.cluster_id = 1, .display_name = "Cy"};
  // An extra member on the untouched label makes the later whole-label comparison also prove that
  // extras of other clusters survive.
  kept.extra.insert_or_assign("pinned", json::Value(true));
  manifest.speaker_map = {{.cluster_id = 4, .display_name = "Ann", .match_confidence = 0.5F},
                          kept,
                          {.cluster_id = 4, .display_name = "Bo"}};
  // Both labels of cluster 4 go and one new label is appended, so the kept label of cluster 1
  // moves to the front. Nothing is merged from the old labels: the 0.5 match confidence of "Ann"
  // is gone afterwards.
  apply_enrolled_label(
      manifest,
      {.cluster_id = 4, .display_name = "Dee", .email = std::nullopt, .voiceprint_id = "vp", .contact_id = "c"});
  ASSERT_EQ(manifest.speaker_map.size(), 2U);
  EXPECT_EQ(manifest.speaker_map[0], kept);
  const SpeakerLabel& enrolled = manifest.speaker_map[1];
  EXPECT_EQ(enrolled.cluster_id, 4U);
  EXPECT_EQ(enrolled.display_name, "Dee");
  EXPECT_FALSE(enrolled.email.has_value());
  EXPECT_EQ(enrolled.voiceprint_id, "vp");
  EXPECT_EQ(enrolled.contact_id, "c");
  EXPECT_FALSE(enrolled.match_confidence.has_value());
  EXPECT_TRUE(enrolled.extra.empty());
}

// Clusters 0 and 5 appear in all three lists, so a result that names only one of them as current
// must filter each list. The speaker map holds them in the opposite order, which puts the label to
// be dropped first.
SessionManifest diarized(bool on_audio_timeline) {
  SessionManifest manifest;
  manifest.interrupted = true;
  manifest.sample_spans_on_audio_timeline = on_audio_timeline;
  manifest.cluster_sides = {{.cluster_id = 0, .side = Side::Room}, {.cluster_id = 5, .side = Side::Remote}};
  manifest.cluster_sample_spans = {{.cluster_id = 0, .windows = {{1, 2}}}, {.cluster_id = 5, .windows = {}}};
  manifest.speaker_map = {{.cluster_id = 5, .display_name = "Old"}, {.cluster_id = 0, .display_name = "Kept"}};
  manifest.diarize_count = DiarizeCount{DiarizeSource::Typed, 3, 3};
  return manifest;
}

TEST(DiarizationResult, KeepsCurrentClustersAndAppendsTheNewResult) {
  SessionManifest manifest = diarized(true);
  // Cluster 5 is not current and loses its side, spans and label; cluster 0 keeps all three. The
  // window {1500, 900} must come out as given, although its first number is the larger.
  DiarizationResult result{.current_clusters = {0, 1},
                           .sides = {{.cluster_id = 1, .side = Side::Remote}},
                           .spans = {{.cluster_id = 1, .windows = {{1500, 900}}}},
                           .source = DiarizeSource::Auto,
                           .requested = std::nullopt,
                           .found = 2};
  apply_diarization_result(manifest, result);
  EXPECT_EQ(manifest.cluster_sides, (std::vector<ClusterSide>{{0, Side::Room}, {1, Side::Remote}}));
  EXPECT_EQ(manifest.cluster_sample_spans, (std::vector<ClusterSampleSpan>{{0, {{1, 2}}}, {1, {{1500, 900}}}}));
  ASSERT_EQ(manifest.speaker_map.size(), 1U);
  EXPECT_EQ(manifest.speaker_map[0].display_name, "Kept");
  EXPECT_FALSE(manifest.interrupted);
  EXPECT_TRUE(manifest.sample_spans_on_audio_timeline);
  EXPECT_EQ(manifest.diarize_count, (DiarizeCount{DiarizeSource::Auto, std::nullopt, 2}));
}

TEST(DiarizationResult, SpansOffTheAudioTimelineAreAllReplaced) {
  SessionManifest manifest = diarized(false);
  // Both earlier clusters are current here, so only the false timeline flag can make the window
  // {1, 2} of cluster 0 disappear. The flag turns true because the new spans are then the only
  // ones left.
  apply_diarization_result(manifest, {.current_clusters = {0, 5}, .spans = {{.cluster_id = 9, .windows = {}}}});
  EXPECT_EQ(manifest.cluster_sample_spans, (std::vector<ClusterSampleSpan>{{9, {}}}));
  EXPECT_TRUE(manifest.sample_spans_on_audio_timeline);
}

TEST(DiarizationResult, WithoutAFoundCountTheEarlierCountGoes) {
  // One result has a source but no found count, the other a found count but no source. Neither
  // yields a count, and the earlier one must not stay behind as if it described the new result.
  for (const DiarizationResult& result :
       {DiarizationResult{.source = DiarizeSource::Typed, .requested = 2}, DiarizationResult{.found = 2}}) {
    SessionManifest manifest = diarized(true);
    apply_diarization_result(manifest, result);
    EXPECT_FALSE(manifest.diarize_count.has_value());
    // In the file text an absent count means no member at all, not a null.
    EXPECT_EQ(encode_manifest(manifest).value_or("").find("diarize_count"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavik::recording
