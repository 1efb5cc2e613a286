// Chunk placement on the audio and mic timelines, the session length and
// the speaker names of a manifest.

#include "tavik/recording/manifest_timeline.h"

#include <gtest/gtest.h>

#include <limits>

// Cases name only the members they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tavik::recording {
namespace {

struct ChunkRow {
  std::uint32_t index = 0;
  std::int64_t started = 0;
  std::optional<std::uint64_t> audio;
  std::optional<std::uint64_t> mic;
  std::optional<std::uint64_t> system;
  std::optional<std::uint64_t> duration;
};

SessionManifest manifest_of(std::uint32_t rate, const std::vector<ChunkRow>& rows) {
  SessionManifest manifest;
  manifest.session_id = "s";
  manifest.sample_rate = rate;
  for (const ChunkRow& row : rows) {
    ChunkManifest chunk;
    chunk.index = row.index;
    chunk.started_at_unix_seconds = row.started;
    chunk.audio_samples = row.audio;
    chunk.mic_samples = row.mic;
    chunk.system_samples = row.system;
    chunk.duration_seconds = row.duration;
    manifest.chunks.push_back(chunk);
  }
  return manifest;
}

struct PlacementCase {
  const char* name;
  std::uint32_t rate;
  std::vector<ChunkRow> chunks;
  std::vector<ChunkPlacement> audio;
  std::vector<ChunkPlacement> mic;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, PlacesChunksOnBothTimelines) {
  const SessionManifest manifest = manifest_of(GetParam().rate, GetParam().chunks);
  EXPECT_EQ(sorted_chunk_refs(manifest), GetParam().audio);
  EXPECT_EQ(chunk_audio_offsets(manifest), GetParam().mic);
  std::uint64_t total = 0;
  for (const ChunkPlacement& placement : GetParam().audio) total += placement.length_ms;
  EXPECT_EQ(manifest_duration_ms(manifest), total);
}

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{"empty", 16000, {}, {}, {}},
        PlacementCase{"audio samples first, then the longer track, then the duration",
                      16000,
                      {{.index = 1, .audio = 16000, .mic = 32000, .duration = 9},
                       {.index = 2, .mic = 8000, .system = 24000},
                       {.index = 3, .duration = 2}},
                      {{1, 0, 1000}, {2, 1000, 1500}, {3, 2500, 2000}},
                      {{1, 0, 2000}, {2, 2000, 500}, {3, 2500, 2000}}},
        PlacementCase{"wall-clock gap to the next chunk, none for the last, "
                      "none when negative",
                      16000,
                      {{.index = 2, .started = 160}, {.index = 1, .started = 100}, {.index = 3, .started = 150}},
                      {{1, 0, 60000}, {2, 60000, 0}, {3, 60000, 0}},
                      {{1, 0, 60000}, {2, 60000, 0}, {3, 60000, 0}}},
        PlacementCase{"a rate of 0 counts as 1", 0, {{.index = 1, .audio = 2}}, {{1, 0, 2000}}, {{1, 0, 2000}}},
        PlacementCase{"lengths stop at seven days and saturate",
                      1,
                      {{.index = 1, .audio = U64_MAX}, {.index = 2, .duration = 5}},
                      {{1, 0, TIMELINE_CAP_MS}, {2, static_cast<std::uint32_t>(TIMELINE_CAP_MS), 0}},
                      {{1, 0, TIMELINE_CAP_MS}, {2, static_cast<std::uint32_t>(TIMELINE_CAP_MS), 0}}},
        PlacementCase{"repeated indexes keep their list order",
                      1000,
                      {{.index = 1, .audio = 1000}, {.index = 1, .audio = 2000, .mic = 500}},
                      {{1, 0, 1000}, {1, 1000, 2000}},
                      {{1, 0, 1000}, {1, 1000, 500}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TimelineOffsets, MapsIndexesToStartsWithTheLaterPlacementWinning) {
  const SessionManifest manifest = manifest_of(
      1000, {{.index = 2, .audio = 3000, .mic = 1000}, {.index = 1, .audio = 1000}, {.index = 2, .audio = 500}});
  const std::map<std::uint32_t, std::uint32_t> audio{{1, 0}, {2, 4000}};
  const std::map<std::uint32_t, std::uint32_t> mic{{1, 0}, {2, 2000}};
  EXPECT_EQ(audio_timeline_offsets(manifest), audio);
  EXPECT_EQ(mic_timeline_offsets(manifest), mic);
  EXPECT_EQ(manifest_duration_ms(manifest), 4500U);
}

TEST(TimelineOffsets, EmptyManifestHasNoOffsetsAndNoLength) {
  const SessionManifest manifest = manifest_of(16000, {});
  EXPECT_TRUE(audio_timeline_offsets(manifest).empty());
  EXPECT_TRUE(mic_timeline_offsets(manifest).empty());
  EXPECT_EQ(manifest_duration_ms(manifest), 0U);
}

TEST(SpeakerNames, LaterLabelOfAClusterWinsAndEmptyNamesStay) {
  SessionManifest manifest;
  manifest.speaker_map = {{.cluster_id = 4, .display_name = "Ann"},
                          {.cluster_id = 1, .display_name = ""},
                          {.cluster_id = 4, .display_name = "Bo"}};
  const std::map<std::uint32_t, std::string> expected{{1, ""}, {4, "Bo"}};
  EXPECT_EQ(speaker_names_by_cluster(manifest), expected);
}

}  // namespace
}  // namespace tavik::recording
