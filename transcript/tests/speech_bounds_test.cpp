// Levels of spans and the speech bounds inside a span, on tones of known
// levels.

#include "tavik/transcript/speech_bounds.h"

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "tavik/transcript/audio_levels.h"

namespace tavik::transcript {
namespace {

using Bounds = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

WavAudio second_with_tone(std::uint32_t from_ms, std::uint32_t to_ms, double rms_dbfs, std::uint32_t total_ms = 1000) {
  // At 16 kHz a millisecond is 16 samples. Everything outside the tone is digital zero, so frames
  // there have no level at all.
  WavAudio audio{std::vector<std::int16_t>(16 * total_ms, 0), 16000};
  test::place(audio.samples, 16000, from_ms, test::tone(16000, to_ms - from_ms, rms_dbfs));
  return audio;
}

TEST(AudioLevels, PeakAndRmsInDbfs) {
  EXPECT_FLOAT_EQ(peak_level_dbfs({}), SILENT_DBFS);
  const std::vector<std::int16_t> full{0, -32768, 100};
  // The magnitude of -32768 is one more than full scale, 32767, so the peak lies slightly above 0
  // dBFS and is not clamped. That magnitude does not fit in an int16, so it has to be taken in a
  // wider type.
  EXPECT_NEAR(peak_level_dbfs(full), 20.0f * std::log10(32768.0f / 32767.0f), 1e-6);
  EXPECT_EQ(rms_level_dbfs(std::vector<std::int16_t>(10, 0)), std::nullopt);
  EXPECT_NEAR(*rms_level_dbfs(test::tone(16000, 1000, -20.0)), -20.0f, 0.01f);
  const WavAudio audio = second_with_tone(0, 1000, -30.0);
  EXPECT_NEAR(span_level_dbfs(audio, 100, 900), -30.0f, 0.05f);
  EXPECT_FLOAT_EQ(span_level_dbfs(audio, 900, 900), SILENT_DBFS);
  EXPECT_FLOAT_EQ(span_level_dbfs(audio, 1000, 2000), SILENT_DBFS) << "past the end";
}

TEST(SpeechBounds, KeepsAMarginAroundTheLoudFrames) {
  // The margin is 120 ms on each side: 400 - 120 = 280 and 600 + 120 = 720.
  EXPECT_EQ(speech_bounds(second_with_tone(400, 600, -10.0), 0, 1000), (Bounds{{280, 720}}));
}

TEST(SpeechBounds, SnapsToTheFramesWithin20DbOfTheLoudest) {
  WavAudio audio = second_with_tone(300, 400, -10.0);
  test::place(audio.samples, 16000, 500, test::tone(16000, 100, -12.0));
  test::place(audio.samples, 16000, 800, test::tone(16000, 100, -40.0));
  // The loudest tone is at -10, so frames down to -30 count: the one at -12 does and the one at
  // -40 does not. The bounds run from 300 - 120 to 600 + 120, across the silent gap between the
  // two tones.
  EXPECT_EQ(speech_bounds(audio, 0, 1000), (Bounds{{180, 720}}));
}

TEST(SpeechBounds, AToneAtMinus50CountsEveryFrameAboveTheFloor) {
  // Twenty dB below this tone would be -70, so the fixed floor of -55 decides instead.
  EXPECT_EQ(speech_bounds(second_with_tone(200, 800, -50.0), 0, 1000), (Bounds{{80, 920}}));
}

TEST(SpeechBounds, AnswersNoneForSilenceOrASpanPastTheEnd) {
  const WavAudio silence{std::vector<std::int16_t>(16000, 0), 16000};
  EXPECT_EQ(speech_bounds(silence, 0, 1000), std::nullopt);
  EXPECT_EQ(speech_bounds(second_with_tone(0, 1000, -60.0), 0, 1000), std::nullopt) << "below -55 dBFS";
  EXPECT_EQ(speech_bounds(second_with_tone(0, 1000, -10.0), 1000, 2000), std::nullopt);
  // A sample rate of 0 with no samples must give none instead of being used as a divisor.
  EXPECT_EQ(speech_bounds(WavAudio{{}, 0}, 0, 1000), std::nullopt);
}

TEST(SpeechBounds, StaysInsideTheSpanAndTheAudio) {
  // The margin before the tone would begin at -120 and is cut to 0.
  EXPECT_EQ(speech_bounds(second_with_tone(0, 100, -10.0), 0, 1000), (Bounds{{0, 220}}));
  // The span ends inside the tone: the end is the span's own.
  EXPECT_EQ(speech_bounds(second_with_tone(0, 1000, -10.0), 250, 4000), (Bounds{{250, 1000}}));
  // The same rules at another sample rate.
  WavAudio at_48k{std::vector<std::int16_t>(48000, 0), 48000};
  test::place(at_48k.samples, 48000, 400, test::tone(48000, 200, -10.0));
  EXPECT_EQ(speech_bounds(at_48k, 0, 1000), (Bounds{{280, 720}}));
}

}  // namespace
}  // namespace tavik::transcript
