// The speaker segment utilities: segment positions per side, microphone
// segment embeddings, the weighted window picker, and the small steps with
// their index checks.

#include "tavik/diarization/speaker_segments.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "session_fixture.h"
#include "tavik/diarization/voiced_span.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;
using Picks = std::vector<WindowPick>;

// NaN compares false with every number, so a ranking that relied on plain comparison would have no
// defined place for it.
constexpr float SEGMENT_NAN = std::numeric_limits<float>::quiet_NaN();

struct PickCase {
  std::string name;
  std::vector<WeightedWindow> candidates;
  std::uint32_t target_ms;
  Picks expected;
};

class PickWeightedWindows : public ::testing::TestWithParam<PickCase> {};

// Ranking decides who gets the time, but picks are listed by candidate index. A window that ranked
// second can therefore come first in the result.
TEST_P(PickWeightedWindows, PicksByScoreAndReturnsByCandidate) {
  EXPECT_EQ(pick_weighted_windows(GetParam().candidates, GetParam().target_ms), GetParam().expected);
}

// A candidate gives at most 6000 ms, and its score is that capped length times its weight. For
// weights 0.5 and 0.3 over 4000 and 9000 ms the scores are 2000 and 1800, so the shorter wins;
// uncapped, 2700 would have beaten it. With a target of 6100 the first pick leaves 100 ms, below
// the 200 ms minimum, and the total stays short. A NaN weight ranks last but can still fill the
// rest: 9000 - 5000 = 4000.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickWeightedWindows,
    ::testing::Values(
        PickCase{"TopsUpFromTheSecondCandidate", {{1.0f, 10000}, {0.9f, 4000}}, 8000, {{0, 6000}, {1, 2000}}},
        PickCase{"SkipsAnOfferUnder200Ms", {{1.0f, 10000}, {0.9f, 4000}}, 6100, {{0, 6000}}},
        PickCase{"RanksByCappedLengthTimesWeight", {{0.5f, 4000}, {0.3f, 9000}}, 5000, {{0, 4000}, {1, 1000}}},
        PickCase{"EqualScoresGoInCandidateOrder", {{1.0f, 3000}, {1.0f, 3000}}, 4000, {{0, 3000}, {1, 1000}}},
        PickCase{"AShortCandidateIsPassedOver", {{1.0f, 150}, {0.5f, 3000}}, 1000, {{1, 1000}}},
        PickCase{"ANaNWeightNeverWins", {{SEGMENT_NAN, 5000}, {0.1f, 5000}}, 5000, {{1, 5000}}},
        PickCase{"ANaNWeightComesLast", {{SEGMENT_NAN, 5000}, {0.1f, 5000}}, 9000, {{0, 4000}, {1, 5000}}},
        PickCase{"CandidatesRunningOutFallShort", {{1.0f, 1000}}, 30000, {{0, 1000}}},
        PickCase{"NoCandidates", {}, 1000, {}}),
    [](const auto& info) { return info.param.name; });

// The last number of a segment is its speaker id; "e" has none. The first chunk puts a system
// track between two microphone-side tracks, so that skipping a track and numbering it can be told
// apart.
std::vector<transcript::ChunkTranscript> three_kinds() {
  return {chunk_transcript(1, {track(TrackKind::Mic, {segment(0, 900, "a", 0), segment(1000, 1900, "b", 1)}),
                               track(TrackKind::System, {segment(0, 900, "c", 5)}),
                               track(TrackKind::MicAec, {segment(2000, 2900, "d", 2)})}),
          chunk_transcript(2, {track(TrackKind::System, {segment(0, 900, "e"), segment(1000, 1900, "f", 6)})})};
}

// Positions are zero-based chunk, track and segment. The echo-cancelled track counts as microphone
// side and keeps index 2, although only one microphone track comes before it, so a position can
// index straight into the transcript.
TEST(SideSegmentPositions, ListsEachSidesSegmentsCountingEveryTrack) {
  EXPECT_EQ(side_segment_positions(three_kinds(), true),
            (std::vector<SegmentPosition>{{0, 0, 0}, {0, 0, 1}, {0, 2, 0}}));
  EXPECT_EQ(side_segment_positions(three_kinds(), false),
            (std::vector<SegmentPosition>{{0, 1, 0}, {1, 0, 0}, {1, 0, 1}}));
}

TEST(TrackSpeakerIds, TakesTheIdsOfTheSidesNamed) {
  EXPECT_EQ(track_speaker_ids(three_kinds(), {.mic = true, .system = false}), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(track_speaker_ids(three_kinds(), {.mic = false, .system = true}), (std::vector<std::uint32_t>{5, 6}));
  // Ids come in transcript order, not sorted: 5 stands before 2 because its track comes first. The
  // segment without an id adds nothing.
  EXPECT_EQ(track_speaker_ids(three_kinds(), {.mic = true, .system = true}),
            (std::vector<std::uint32_t>{0, 1, 5, 2, 6}));
  // Both side flags are off by default, which selects no track at all.
  EXPECT_TRUE(track_speaker_ids(three_kinds(), {}).empty());
}

TEST(CloneVectorsAt, CopiesInIndexOrderAndSkipsIndexesOutOfRange) {
  const std::vector<voiceprints::Embedding> vectors{{1.0f}, {2.0f}, {3.0f}};
  // Index 7 lies past the three vectors and is dropped, while the repeated 2 gives its vector
  // twice, so the result can be shorter or longer than the source.
  const std::vector<std::size_t> indexes{2, 0, 7, 2};
  EXPECT_EQ(clone_vectors_at(indexes, vectors), (std::vector<voiceprints::Embedding>{{3.0f}, {1.0f}, {3.0f}}));
}

TEST(NextPresentEmbedding, PassesAbsentEntriesAndIndexesOutOfRange) {
  const std::vector<std::optional<voiceprints::Embedding>> items{std::nullopt, std::vector{1.0f}, std::vector{2.0f}};
  const std::vector<std::size_t> indexes{0, 5, 1, 2};
  // The cursor walks the index list, not the items. The first call passes 0 (absent) and 5 (out of
  // range), takes item 1 at list position 2 and leaves the cursor at 3, so the next call continues
  // with item 2.
  std::size_t cursor = 0;
  // The trailing return type makes the lambda return a reference; without it each call would copy
  // the embedding.
  const auto identity = [](const std::optional<voiceprints::Embedding>& item) -> const auto& { return item; };
  const std::span<const std::optional<voiceprints::Embedding>> view(items);
  EXPECT_EQ(next_present_embedding(std::span<const std::size_t>(indexes), view, cursor, identity),
            (std::pair<std::size_t, voiceprints::Embedding>{1, {1.0f}}));
  EXPECT_EQ(cursor, 3u);
  EXPECT_EQ(next_present_embedding(std::span<const std::size_t>(indexes), view, cursor, identity),
            (std::pair<std::size_t, voiceprints::Embedding>{2, {2.0f}}));
  EXPECT_EQ(next_present_embedding(std::span<const std::size_t>(indexes), view, cursor, identity), std::nullopt);
}

TEST(MappedSpeakerValues, MapsThePresentNumbersOfTheWantedSide) {
  const std::vector<std::optional<std::uint32_t>> first{0, std::nullopt, 2};
  const std::vector<std::optional<std::uint32_t>> system{1};
  const std::vector<std::optional<std::uint32_t>> last{3, 4};
  const std::vector<SideAssignments> sides{{true, first}, {false, system}, {true, last}};
  // Number 4 has no name here and is left out, as is the empty entry in the first list. Values
  // follow the order of the sides, then of the numbers within them.
  const std::map<std::uint32_t, std::string> names{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}};
  EXPECT_EQ(mapped_speaker_values(std::span<const SideAssignments>(sides), true, names),
            (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(mapped_speaker_values(std::span<const SideAssignments>(sides), false, names),
            (std::vector<std::string>{"b"}));
}

class EmbedMicSegments : public ModelsTest {
 protected:
  EmbedMicSegments() {
    // Files that could be confused carry different tones, so reading the system or the raw file by
    // mistake would give a different embedding and fail the comparison.
    m_session.write_wav(chunk_wav(1, "mic.wav"), steady_tone(TONE_HZ[0], 30000));
    m_session.write_wav(chunk_wav(1, "system.wav"), steady_tone(TONE_HZ[2], 30000));
    m_session.write_wav(chunk_wav(2, "mic.wav"), steady_tone(TONE_HZ[0], 10000));
    m_session.write_wav(chunk_wav(2, "mic_aec.wav"), steady_tone(TONE_HZ[1], 10000));
  }
  fs::path path(std::uint32_t chunk, const std::string& file) const { return m_session.folder() / chunk_wav(chunk, file); }

  FixtureSession m_session{false};
  voiceprints::EmbeddingModel m_model = load_encoder();
};

TEST_F(EmbedMicSegments, EmbedsLongAudibleSegmentsOverTheirFirstEightSeconds) {
  // Seven microphone-side segments, four of which get no embedding: one is 1199 ms long, 1 ms
  // under the limit; one ends before it starts; one is 1400 ms long but has just 400 ms of audio
  // before the file ends at 30000; and one belongs to chunk 9, which has no manifest entry.
  const std::vector<transcript::ChunkTranscript> chunks{
      chunk_transcript(1, {track(TrackKind::System, {segment(0, 5000, "remote")}),
                           track(TrackKind::Mic, {segment(0, 1199, "short"), segment(2000, 3200, "just long enough"),
                                                  segment(5000, 25000, "twenty seconds"), segment(9000, 8000, "back"),
                                                  segment(29600, 31000, "past the end")})}),
      chunk_transcript(2, {track(TrackKind::MicAec, {segment(1000, 3000, "echo free")})}),
      chunk_transcript(9, {track(TrackKind::Mic, {segment(0, 5000, "no manifest chunk")})})};
  std::vector<recording::ChunkManifest> manifests{chunk_entry(1, 30000), chunk_entry(2, 10000, true)};

  const SegmentEmbeddings got = embed_mic_segments(chunks, manifests, m_session.folder(), m_model);
  // Segments without an embedding keep their positions. The first member of each embedding pair is
  // an index into this list, so dropping an entry would shift those after it.
  EXPECT_EQ(got.positions, (std::vector<SegmentPosition>{
                               {0, 1, 0}, {0, 1, 1}, {0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {1, 0, 0}, {2, 0, 0}}));
  ASSERT_EQ(got.embeddings.size(), 3u);
  EXPECT_EQ(got.embeddings[0].first, 1u);
  EXPECT_EQ(got.embeddings[0].second, embed_span(path(1, "mic.wav"), 2000, 1200, m_model).value());
  EXPECT_EQ(got.embeddings[1].first, 2u);
  EXPECT_EQ(got.embeddings[1].second, embed_span(path(1, "mic.wav"), 5000, 8000, m_model).value());
  // Confirms that the cut to 8000 ms matters: the full 20 s give a different embedding, so the
  // equality above could not hold by accident.
  EXPECT_NE(got.embeddings[1].second, embed_span(path(1, "mic.wav"), 5000, 20000, m_model).value());
  // The echo-cancelled file, not the raw one.
  EXPECT_EQ(got.embeddings[2].first, 5u);
  EXPECT_EQ(got.embeddings[2].second, embed_span(path(2, "mic_aec.wav"), 1000, 2000, m_model).value());

  // Without mic_aec in the manifest the raw microphone file is used.
  manifests[1].mic_aec_wav_relative.reset();
  const SegmentEmbeddings raw = embed_mic_segments(chunks, manifests, m_session.folder(), m_model);
  ASSERT_EQ(raw.embeddings.size(), 3u);
  EXPECT_EQ(raw.embeddings[2].second, embed_span(path(2, "mic.wav"), 1000, 2000, m_model).value());
}

TEST_F(EmbedMicSegments, AMissingOrOutsideFileGivesNoEmbedding) {
  std::vector<recording::ChunkManifest> manifests{chunk_entry(1, 30000)};
  // A segment of 3000 ms is long enough to embed and would fit in the 10 s file beside the
  // sessions folder, so an empty result can only come from how the name is resolved.
  const std::vector<transcript::ChunkTranscript> chunks{
      chunk_transcript(1, {track(TrackKind::Mic, {segment(2000, 5000, "hello there")})})};
  // "../../" is dropped, so the name stays inside the folder, where no such
  // file is; the file beside the sessions folder is never read.
  m_session.write_wav("../../mic.wav", steady_tone(TONE_HZ[0], 10000));
  // Without this check the test would also pass if the outside file had never been written.
  ASSERT_TRUE(fs::exists(m_session.outside("mic.wav")));
  manifests[0].mic_wav_relative = "../../mic.wav";
  EXPECT_TRUE(embed_mic_segments(chunks, manifests, m_session.folder(), m_model).embeddings.empty());
  // Names that lead to no readable audio, this one and the empty one, give an empty result and do
  // not stop the call.
  manifests[0].mic_wav_relative = "chunks/0001";
  EXPECT_TRUE(embed_mic_segments(chunks, manifests, m_session.folder(), m_model).embeddings.empty());
  manifests[0].mic_wav_relative = "";
  EXPECT_TRUE(embed_mic_segments(chunks, manifests, m_session.folder(), m_model).embeddings.empty());
}

}  // namespace
}  // namespace tavik::diarization
