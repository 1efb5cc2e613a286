// Two fixture voices taking turns for a minute, through the whole engine:
// segmentation cuts the track into turns at the changes of voice, the
// encoder embeds every turn, and the embeddings fall into two clusters, one
// per voice.

#include <gtest/gtest.h>

#include <cmath>

#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/embedding_encoder.h"
#include "tavik/voiceprints/segmentation.h"
#include "tavik/voiceprints/speaker_count.h"
#include "test_models.h"

namespace tavik::voiceprints {
namespace {

using namespace testing;

constexpr std::size_t TURN_MS = 6000;
constexpr std::size_t TRACK_MS = 60000;
constexpr double TOLERANCE_S = 0.2;

std::size_t voice_at(double seconds) { return static_cast<std::size_t>(seconds * 1000.0) / TURN_MS % 2; }

TEST(TwoVoices, TurnsAreCutAtEveryChangeAndClusterByVoice) {
  std::vector<float> track;
  for (std::size_t at = 0; at < TRACK_MS; at += TURN_MS) {
    const auto voice = pulsed_voice(TONE_HZ[at / TURN_MS % 2], TURN_MS);
    track.insert(track.end(), voice.begin(), voice.end());
  }
  SegmentationModel segmenter = load_segmenter("good");
  SegmentationStream stream = new_segmentation_stream(1.0f);
  ASSERT_TRUE(segmentation_push(stream, segmenter, track));
  const auto found = segmentation_finish(std::move(stream), segmenter, static_cast<double>(track.size()) / 16000.0);
  ASSERT_TRUE(found) << found.error().to_string();
  const std::vector<TurnSpan>& turns = found->turns;
  EXPECT_TRUE(found->overlaps.empty());

  // Every change of voice ends one turn and starts the next.
  for (std::size_t change_ms = TURN_MS; change_ms < TRACK_MS; change_ms += TURN_MS) {
    const double change_s = static_cast<double>(change_ms) / 1000.0;
    bool cut = false;
    for (std::size_t i = 0; i + 1 < turns.size(); ++i) {
      cut = cut || (std::abs(turns[i].end_s - change_s) < TOLERANCE_S &&
                    std::abs(turns[i + 1].start_s - change_s) < TOLERANCE_S);
    }
    EXPECT_TRUE(cut) << "no cut near " << change_s << " s";
  }
  // No turn holds both voices, and together they cover the track.
  double covered = 0.0;
  for (const TurnSpan& turn : turns) {
    EXPECT_EQ(voice_at(turn.start_s + TOLERANCE_S), voice_at(turn.end_s - TOLERANCE_S))
        << turn.start_s << " to " << turn.end_s;
    covered += turn.end_s - turn.start_s;
  }
  EXPECT_GT(covered, 0.95 * TRACK_MS / 1000.0);

  EmbeddingModel encoder = load_encoder("out-1x256");
  std::vector<Embedding> embeddings;
  std::vector<std::size_t> voices;
  for (const TurnSpan& turn : turns) {
    const auto from = static_cast<std::size_t>(turn.start_s * 16000.0);
    const auto to = std::min(track.size(), static_cast<std::size_t>(turn.end_s * 16000.0));
    const auto embedding = encode_embedding(encoder, to_pcm16(std::span<const float>(track).subspan(from, to - from)));
    ASSERT_TRUE(embedding) << embedding.error().to_string();
    embeddings.push_back(*embedding);
    voices.push_back(voice_at((turn.start_s + turn.end_s) / 2.0));
  }
  const std::vector<std::uint32_t> labels = kmeans_cluster_embeddings(embeddings, 2);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(labels[i] == labels[0], voices[i] == voices[0]) << "turn " << i;
  }
  EXPECT_EQ(estimate_speaker_count(embeddings), 2u);
}

}  // namespace
}  // namespace tavik::voiceprints
