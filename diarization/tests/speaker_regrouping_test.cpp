// Speaker regrouping: the count asked for, the anchor, neighbours for
// unembedded turns, and the second stage that splits a cluster holding two
// voices and merges clusters holding one, on fixture voices through the
// generated models; two voices in a sealed session from chunk audio to
// clusters.

#include "tavik/diarization/speaker_regrouping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "session_fixture.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/testing/captured_log.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;
using std::chrono::nanoseconds;

// The counter starts away from zero, so a call that reset it would fail the comparison just as one
// that added to it would.
constexpr nanoseconds START{12345};

// Fixture voices whose embeddings through the generated encoder lie about
// equally far apart (cosines 0.35 to 0.38 over a noise floor), so that any
// two of them fused into one cluster split apart again.
constexpr double VOICE_A = TONE_HZ[0];
constexpr double VOICE_B = TONE_HZ[1];
constexpr double VOICE_C = 2000.0;

// Unit vectors on different axes have cosine 0, the plainest case of different voices, and need no
// audio or encoder.
std::vector<float> axis(std::size_t i) {
  std::vector<float> v(4, 0.0f);
  v[i] = 1.0f;
  return v;
}

TrackTurn embedded(std::uint32_t start, std::uint32_t end, std::optional<std::vector<float>> embedding) {
  return {.embedding = std::move(embedding), .start_ms = start, .end_ms = end};
}

// Keeping one log target lets tests compare the whole list exactly, whatever other code logs
// meanwhile.
std::vector<std::string> log_lines(const tavik::testing::CapturedLog& log) {
  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    if (record.target == "commands::voiceprints") lines.push_back(record.message);
  }
  return lines;
}

class RegroupSpeakers : public ModelsTest {
 protected:
  // Cleared before each test body, so that a threshold set in the environment running the tests
  // cannot shift the results.
  RegroupSpeakers() { m_env.unset("TAVIK_VOICEPRINT_THRESHOLD"); }

  // The counter is handed over by reference and keeps its value between calls in one test. Tests
  // compare it with START to tell whether the second stage ran.
  RegroupResult regroup(const TrackAnalysis& analysis, RegroupOptions options) {
    return regroup_speakers(analysis, options, m_model, m_elapsed);
  }

  // One file of turns of the given voices, each turn as long as its region,
  // over a noise floor, embedded with the generated encoder.
  TrackAnalysis voices_file(const std::vector<VoiceTurn>& turns, std::uint32_t total_ms) {
    m_session.write_wav("voices.wav", with_noise_floor(voice_track(total_ms, turns)));
    // The spans come straight from the regions, converted from milliseconds to seconds, so turn
    // boundaries are known exactly and no segmentation model takes part.
    voiceprints::TurnSet spans;
    for (const VoiceTurn& turn : turns) spans.turns.push_back({turn.start_ms / 1000.0, turn.end_ms / 1000.0});
    TrackAnalysis analysis;
    analysis.track = TrackSide::Mic;
    add_file_turns(analysis, m_session.folder() / "voices.wav", 0, 1, 0, spans);
    // Must follow add_file_turns, since it fills in embeddings on the turns already in the
    // analysis.
    embed_track_turns(analysis, m_model, nullptr);
    return analysis;
  }

  tavik::testing::ScopedEnv m_env;
  FixtureSession m_session{false};
  voiceprints::EmbeddingModel m_model = load_encoder();
  nanoseconds m_elapsed = START;
};

// Asking for two speakers does not invent them: without an embedding to compare, both labels stay
// empty and the count is 0, with nothing logged and no time spent.
TEST_F(RegroupSpeakers, ATrackWithoutEmbeddingsHasNoSpeakers) {
  const TrackAnalysis analysis{{}, {embedded(0, 1000, std::nullopt), embedded(2000, 3000, std::nullopt)},
                               TrackSide::Mic};
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  EXPECT_EQ(regroup(analysis, {.expected = 2, .merge_floor = 1, .anchor = {}, .split_floor = 0.35f}),
            (RegroupResult{{std::nullopt, std::nullopt}, 0}));
  EXPECT_TRUE(log_lines(log).empty());
  EXPECT_EQ(m_elapsed, START);
  EXPECT_EQ(regroup(TrackAnalysis{}, {}), RegroupResult{});
}

// The two embedded turns are orthogonal and would be told apart if compared, yet they share
// cluster 0 because one speaker was asked for. The last turn joins them although it lies 6 s from
// its nearest embedded neighbour.
TEST_F(RegroupSpeakers, OneSpeakerAskedForIsOneClusterWithoutListening) {
  const TrackAnalysis analysis{{},
                               {embedded(0, 1000, axis(0)), embedded(1000, 1200, std::nullopt),
                                embedded(2000, 3000, axis(1)), embedded(9000, 9100, std::nullopt)},
                               TrackSide::Mic};
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  EXPECT_EQ(regroup(analysis, {.expected = 1, .merge_floor = 1, .anchor = {}, .split_floor = 0.35f}),
            (RegroupResult{{0, 0, 0, 0}, 1}));
  EXPECT_TRUE(log_lines(log).empty());
  EXPECT_EQ(m_elapsed, START);
}

TEST_F(RegroupSpeakers, CapsTheCountAtTheEmbeddedTurnsAndSaysSo) {
  // Three turns on three axes; their file does not exist, so the second
  // stage hears nothing and changes nothing. Unembedded turns take their
  // nearest neighbour's cluster.
  TrackAnalysis analysis{{{m_session.folder() / "missing.wav", 0, 1}},
                         {embedded(0, 1000, axis(0)), embedded(1100, 1300, std::nullopt), embedded(5000, 6000, axis(1)),
                          embedded(10000, 11000, axis(2)), embedded(11500, 11600, std::nullopt)},
                         TrackSide::System};
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  const RegroupResult result = regroup(analysis, {.expected = 5, .merge_floor = 1, .anchor = {}, .split_floor = 0.35f});
  EXPECT_EQ(result.speaker_count, 3u);
  // Turn 1 starts 100 ms after turn 0 ends but ends 3700 ms before turn 2 starts, so it follows
  // turn 0. Turn 4 starts 500 ms after turn 3, the last embedded one.
  EXPECT_EQ(result.labels[1], result.labels[0]);
  EXPECT_EQ(result.labels[4], result.labels[3]);
  EXPECT_EQ(std::set(result.labels.begin(), result.labels.end()).size(), 3u);
  // The message gives the 5 that was asked for, not the 3 it was capped to.
  EXPECT_EQ(log_lines(log), (std::vector<std::string>{"diarize System: asked for 5 speaker(s), grouped into 3"}));
  EXPECT_GT(m_elapsed, START) << "the second stage ran";
}

TEST_F(RegroupSpeakers, TheAnchorPullsItsClustersTogether) {
  // Two tight groups both close to the anchor: asked for two, they become
  // one, and the count asked for is reported.
  const std::vector<float> near_a{1.0f, 0.0f, 0.0f, 0.0f};
  // Both groups are unit vectors with cosine 0.8 between them. Against the anchor used below they
  // score 0.95 and 0.95 * 0.8 + 0.3122 * 0.6 = 0.947, so each is nearer to the anchor than to the
  // other group.
  const std::vector<float> near_b{0.8f, 0.6f, 0.0f, 0.0f};
  TrackAnalysis analysis;
  analysis.track = TrackSide::Mic;
  for (std::uint32_t i = 0; i < 6; ++i) analysis.turns.push_back(embedded(i * 2000, i * 2000 + 1500, i % 2 ? near_b : near_a));
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  const RegroupOptions anchored{.expected = 2, .merge_floor = 1, .anchor = std::vector{0.95f, 0.3122f, 0.0f, 0.0f},
                                .split_floor = 0.35f};
  EXPECT_EQ(regroup(analysis, anchored).speaker_count, 1u);
  EXPECT_EQ(log_lines(log), (std::vector<std::string>{"diarize Mic: asked for 2 speaker(s), grouped into 1"}));
  // Checked before the second call, because both calls share the counter. A single cluster was
  // left here and no second stage was timed.
  EXPECT_EQ(m_elapsed, START);
  // The same turns without the anchor stay two clusters, which shows that the anchor caused the
  // merge above.
  EXPECT_EQ(regroup(analysis, {.expected = 2, .merge_floor = 1, .anchor = {}, .split_floor = 0.35f}).speaker_count,
            2u);
}

// Which voice speaks in the middle of each turn.
std::vector<double> voice_of_turns(const TrackAnalysis& analysis, const std::vector<VoiceTurn>& regions) {
  std::vector<double> voices;
  for (const TrackTurn& turn : analysis.turns) {
    // Turn times count from the start of their file, so the offset moves them onto the session
    // timeline: a turn from 0 to 6000 in a file at 30000 has its middle at 33000. Testing the
    // middle tolerates edges that segmentation places slightly off.
    const std::uint32_t middle = turn.offset_ms + (turn.start_ms + turn.end_ms) / 2;
    // Regions are half open, so a middle exactly on a border belongs to the later region and
    // cannot match two.
    const auto region = std::find_if(regions.begin(), regions.end(),
                                     [&](const VoiceTurn& r) { return r.start_ms <= middle && middle < r.end_ms; });
    // A turn outside the regions gets 0.0, which the cluster check then treats as one more voice,
    // so such a turn makes the expected count too high instead of passing unnoticed.
    voices.push_back(region == regions.end() ? 0.0 : region->hz);
  }
  return voices;
}

// One cluster per voice: turns share a label exactly when they share a
// voice.
void expect_cluster_per_voice(const RegroupResult& result, const std::vector<double>& voices) {
  // ASSERT macros leave this function only, not the calling test, which goes on with its remaining
  // checks.
  ASSERT_EQ(result.labels.size(), voices.size());
  std::map<double, std::uint32_t> label_of;
  std::set<std::uint32_t> used;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    ASSERT_TRUE(result.labels[i]) << "turn " << i;
    // The first turn of a voice fixes its label and later turns must repeat it. Voices A, B, A
    // with labels 0, 1, 1 fail here at the third turn; labels 0, 0, 0 pass here but fail in the
    // check of used labels, where B finds 0 already taken.
    const auto [it, first] = label_of.try_emplace(voices[i], *result.labels[i]);
    EXPECT_EQ(it->second, *result.labels[i]) << "turn " << i << " of voice " << voices[i];
    if (first) {
      EXPECT_TRUE(used.insert(*result.labels[i]).second) << "two voices in cluster " << *result.labels[i];
    }
  }
  EXPECT_EQ(result.speaker_count, label_of.size());
}

// Turns follow each other without gaps, so the audio must last turns * turn_ms: 12 turns of 5000
// ms need the 60000 ms passed to voices_file.
std::vector<VoiceTurn> rotating(const std::vector<double>& voices, std::size_t turns, std::uint32_t turn_ms) {
  std::vector<VoiceTurn> out;
  for (std::size_t i = 0; i < turns; ++i) {
    const auto at = static_cast<std::uint32_t>(i) * turn_ms;
    out.push_back({voices[i % voices.size()], at, at + turn_ms});
  }
  return out;
}

TEST_F(RegroupSpeakers, AClusterFusingTwoVoicesIsSplitBackApart) {
  const std::vector<VoiceTurn> regions = rotating({VOICE_A, VOICE_B, VOICE_C}, 12, 5000);
  const TrackAnalysis analysis = voices_file(regions, 60000);
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  // Two clusters for three voices force the first stage to put two voices together. The requested
  // count is no upper limit: the second stage may end above it.
  const RegroupResult result = regroup(analysis, {.expected = 2, .merge_floor = 1, .anchor = {}, .split_floor = 0.35f});
  expect_cluster_per_voice(result, voice_of_turns(analysis, regions));
  EXPECT_EQ(result.speaker_count, 3u);
  const auto lines = log_lines(log);
  // Each voice has 12 / 3 = 4 turns, and four windows move. Clusters 0 and 1 exist already, so the
  // new one is 2. Only part of the line is matched, which leaves open which cluster was split.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("carried a second voice; 4 window(s) moved to cluster 2") != std::string::npos;
  })) << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "diarize Mic: split 1 fused cluster(s) apart"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "diarize Mic: asked for 2 speaker(s), grouped into 3"), lines.end());
  EXPECT_GT(m_elapsed, START);
}

TEST_F(RegroupSpeakers, OneVoiceOverTwoClustersMergesDownToTheFloor) {
  const std::vector<VoiceTurn> regions = rotating({VOICE_B}, 8, 5000);
  const TrackAnalysis analysis = voices_file(regions, 40000);
  // Eight turns of one voice are first divided in two because two were asked for; the second stage
  // then finds one voice on both sides and merges them, as a floor of 1 permits.
  const RegroupResult merged = regroup(analysis, {.expected = 2, .merge_floor = 1, .anchor = {}, .split_floor = 0.35f});
  EXPECT_EQ(merged, (RegroupResult{std::vector<std::optional<std::uint32_t>>(8, 0), 1}));
  // With the floor at 2 the same pair must stay apart, however alike the clusters are.
  const RegroupResult floor = regroup(analysis, {.expected = 2, .merge_floor = 2, .anchor = {}, .split_floor = 0.35f});
  EXPECT_EQ(floor.speaker_count, 2u) << "never below the merge floor";
  EXPECT_EQ(floor.labels.front(), 0u) << "renumbered by first appearance";
}

TEST_F(RegroupSpeakers, DistinctVoicesStayApart) {
  const std::vector<VoiceTurn> regions = rotating({VOICE_A, VOICE_C, VOICE_B}, 9, 5000);
  const TrackAnalysis analysis = voices_file(regions, 45000);
  // The merge floor of 1 would permit merging, so it is the distance between the voices that keeps
  // three clusters here, not the floor.
  expect_cluster_per_voice(regroup(analysis, {.expected = 3, .merge_floor = 1, .anchor = {}, .split_floor = 0.35f}),
                           voice_of_turns(analysis, regions));
}

// The floor is one minus the tolerance as a fraction, so 65 gives 0.35, the value the tests above
// write out. Tolerances over 100 stop at 0: 255 would otherwise give -1.55.
TEST(SplitFloor, FollowsTheVoiceMatchTolerance) {
  EXPECT_EQ(split_floor_for_tolerance(0), 1.0f);
  EXPECT_EQ(split_floor_for_tolerance(65), 0.35f);
  EXPECT_EQ(split_floor_for_tolerance(100), 0.0f);
  EXPECT_EQ(split_floor_for_tolerance(255), 0.0f);
}

// Two voices taking turns over two sealed chunks, from the chunk audio to
// the clusters.
class SealedTwoVoices : public ModelsTest {
 protected:
  // The voices are on the system side and the microphone is silent. Audio, manifest and transcript
  // are all written to the session folder, since the test reads both documents back from there.
  SealedTwoVoices() {
    m_session.write_wav(chunk_wav(1, "system.wav"), with_noise_floor(voice_track(30000, chunk_regions(0))));
    m_session.write_wav(chunk_wav(2, "system.wav"), with_noise_floor(voice_track(30000, chunk_regions(1))));
    m_session.write_wav(chunk_wav(1, "mic.wav"), silence_ms(30000));
    m_session.write_wav(chunk_wav(2, "mic.wav"), silence_ms(30000));
    m_session.write_manifest(manifest_of({chunk_entry(1, 30000), chunk_entry(2, 30000)}));
    std::vector<transcript::ChunkTranscript> chunks;
    for (std::uint32_t c = 0; c < 2; ++c) {
      std::vector<transcript::Segment> segments;
      // Segment times count from the start of their chunk, like the regions that shape its audio,
      // so both chunks run from 0 to 30000.
      for (const VoiceTurn& r : chunk_regions(c)) segments.push_back(segment(r.start_ms, r.end_ms, "words spoken here"));
      chunks.push_back(chunk_transcript(c + 1, {track(TrackKind::System, segments)}));
    }
    m_session.write_transcript(session_transcript(chunks));
  }

  // Turns of 6 s, the voices alternating; the second chunk starts with B.
  static std::vector<VoiceTurn> chunk_regions(std::uint32_t chunk) {
    std::vector<VoiceTurn> out;
    // Adding the chunk index swaps the order: chunk 0 runs A B A B A and chunk 1 runs B A B A B.
    // The voices therefore keep alternating across the border at 30 s, and neither voice is tied
    // to a position within a chunk.
    for (std::uint32_t i = 0; i < 5; ++i) out.push_back({(i + chunk) % 2 ? VOICE_B : VOICE_A, i * 6000, i * 6000 + 6000});
    return out;
  }
  // The same on the session timeline.
  static std::vector<VoiceTurn> timeline_regions() {
    std::vector<VoiceTurn> out = chunk_regions(0);
    // Shifted by the length of the first chunk: the opening B of the second chunk moves from
    // 0-6000 to 30000-36000.
    for (VoiceTurn r : chunk_regions(1)) out.push_back({r.hz, r.start_ms + 30000, r.end_ms + 30000});
    return out;
  }

  FixtureSession m_session{true};
};

TEST_F(SealedTwoVoices, GiveTwoClustersWhoseTurnsLieWhereEachVoiceSpeaks) {
  const auto manifest = read_session_manifest_document(m_session.folder());
  const auto transcript = read_session_transcript_document(speaker_transcript_path(m_session.folder()));
  ASSERT_TRUE(manifest && transcript);
  DiarizeContext context{m_session.folder(), *transcript, *manifest, nullptr, std::nullopt};
  auto analysis = diarize_track(context, TrackSide::System);
  ASSERT_TRUE(analysis) << analysis.error().display();
  // The analysis no longer needs the segmentation model, so it is released before the encoder is
  // loaded.
  context.segmentation.reset();
  ASSERT_EQ(analysis->files.size(), 2u);
  // Five regions in each of two chunks make ten turns. This is a lower bound because segmentation
  // may cut a region into several turns.
  ASSERT_GE(analysis->turns.size(), 10u);

  voiceprints::EmbeddingModel model = load_encoder();
  EXPECT_EQ(embed_track_turns(*analysis, model, nullptr), 0u);
  nanoseconds elapsed{0};
  // No count is asked for, so the two clusters must come from the turns themselves. Labels have to
  // agree across the chunk files, since both voices speak in each.
  const RegroupResult result = regroup_speakers(*analysis, {.expected = {}, .merge_floor = 1, .anchor = {},
                                                            .split_floor = split_floor_for_tolerance(65)},
                                                model, elapsed);
  EXPECT_EQ(result.speaker_count, 2u);
  expect_cluster_per_voice(result, voice_of_turns(*analysis, timeline_regions()));
}

}  // namespace
}  // namespace tavik::diarization
