/*
 * Checks the sample helpers (loudness gain, 16-bit to float) and the word helpers that split timed
 * words at gaps and build masked interim and final segments. Most tests call one pure function and
 * compare its result. The two that emit also pass a sender from an EventLog, so the log shows what
 * was sent and the separate vector what was kept.
 */
#include "streaming/live_emit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "live_channels.h"

namespace tavik::providers_local::streaming {
namespace {

using Words = std::vector<TimedWord>;

// Needs at least one sample: an empty vector would divide 0 by 0 and give NaN.
double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// A square wave of the given RMS.
std::vector<float> at_rms(float level) {
  // Each sample has the magnitude of the level, so the RMS equals it.
  std::vector<float> out(1600);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i % 2 == 0) ? level : -level;
  return out;
}

TEST(NormalizeLoudness, RaisesQuietSpeechWithinTheGainLimit) {
  struct Case {
    float level;
    double expected_gain;
  };
  // 0.05 doubles to 0.1. 0.005 would need 20 to get there and stops at 12. 0.2 is already louder
  // and is not turned down, and 0.00005 is so faint that it is left as it is.
  for (const Case c : {Case{0.05f, 2.0}, Case{0.005f, 12.0}, Case{0.2f, 1.0}, Case{0.00005f, 1.0}}) {
    const auto out = normalize_loudness(at_rms(c.level));
    EXPECT_NEAR(rms(out) / c.level, c.expected_gain, 1e-4) << "RMS " << c.level;
  }
  // Gain never pushes a sample past full scale.
  std::vector<float> peaky(1600, 0.001f);
  // One peak in a quiet signal: the RMS is about 0.0125, so a gain up to 0.1 would be near 8 and
  // take 0.5 to about 4.
  peaky[0] = 0.5f;
  for (const float s : normalize_loudness(peaky)) EXPECT_LE(std::fabs(s), 1.0f);
}

TEST(PcmToFloat, DividesBy32768) {
  const std::vector<std::int16_t> pcm{-32768, 0, 16384, 32767};
  EXPECT_EQ(pcm_i16_to_f32(pcm), (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
}

TEST(SplitAtGaps, AGapOfTwoSecondsStartsANewRun) {
  // The gap runs from the end of b to the start of c: 2900 - 900 = 2000 ms splits, while 1999 ms
  // below does not.
  const Words split{{"a", 0, 500}, {"b", 600, 900}, {"c", 2900, 3400}};
  EXPECT_EQ(split_at_gaps(split, FINAL_GAP_MS).size(), 2u);
  const Words joined{{"a", 0, 500}, {"b", 600, 900}, {"c", 2899, 3400}};
  EXPECT_EQ(split_at_gaps(joined, FINAL_GAP_MS).size(), 1u);
  EXPECT_TRUE(split_at_gaps({}, FINAL_GAP_MS).empty());
}

TEST(BuildFinalSegment, KeepsWordsAndTextInAgreement) {
  // The last word ends at 1100, before the segment's start, so the end is lifted to 1200. Every
  // word is then held inside 1200 to 1200, even the first, which ended at 1500.
  const auto segment = build_final_segment(Words{{" shit, ", 1200, 1500}, {"it", 1500, 1100}, {"works", 1000, 1100}});
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->text, "s***, it works");
  EXPECT_EQ(segment->start_ms, 1200u);
  EXPECT_EQ(segment->end_ms, 1200u) << "the end is never before the start";
  for (const auto& word : segment->words) {
    EXPECT_EQ(word.start_ms, 1200u);
    EXPECT_EQ(word.end_ms, 1200u);
  }
  EXPECT_FALSE(segment->confidence.has_value());
  EXPECT_FALSE(segment->speaker_id.has_value());
}

TEST(BuildFinalSegment, NothingWhenEveryWordIsEmpty) {
  EXPECT_FALSE(build_final_segment(Words{{"  ", 0, 10}, {"", 10, 20}}).has_value());
  testing::EventLog log;
  auto sender = log.sender();
  std::vector<transcript::Segment> segments;
  emit_final_segment(Words{{" ", 0, 10}}, sender.get(), segments);
  EXPECT_TRUE(log.events().empty());
  EXPECT_TRUE(segments.empty());
}

TEST(BuildFinalSegment, NegativeAndHugeTimesAreClampedToTheTranscriptRange) {
  // The end exceeds 32 bits unsigned; a plain cast would wrap it to 705032704.
  const auto segment = build_final_segment(Words{{"a", -40, 10}, {"b", 20, 5'000'000'000}});
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->start_ms, 0u);
  EXPECT_EQ(segment->end_ms, 4'294'967'295u);
}

TEST(InterimEvent, MasksTheWholeTextAndCarriesNoWords) {
  EXPECT_FALSE(interim_event({}).has_value());
  const auto event = interim_event(Words{{"bull-", 100, 200}, {"shit", 200, 400}});
  ASSERT_TRUE(event.has_value());
  const auto& interim = std::get<LiveEvent::Interim>(event->value);
  EXPECT_EQ(interim.segment.text, "bull- s***");
  EXPECT_TRUE(interim.segment.words.empty());
  EXPECT_EQ(interim.segment.start_ms, 100u);
  EXPECT_EQ(interim.segment.end_ms, 400u);
}

TEST(EmitFinalSegment, KeepsTheSegmentEvenWhenTheSendFails) {
  testing::EventLog log;
  log.drop_receiver();
  auto sender = log.sender();
  std::vector<transcript::Segment> segments;
  emit_final_segment(Words{{"kept", 0, 100}}, sender.get(), segments);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "kept");
}

}  // namespace
}  // namespace tavik::providers_local::streaming
