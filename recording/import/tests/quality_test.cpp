// The verdict on imported audio, the error texts, and the resampling rule
// of a 16 kHz source.

#include <gtest/gtest.h>

#include <cmath>

#include "tavik/audio_import/audio_import.h"

namespace tavik::audio_import {
namespace {

// Runs judge_quality on audio that holds nothing but the samples and returns it with the verdict
// filled in. The rate is that of the source, not of the samples.
ImportedAudio judged(std::vector<std::int16_t> samples, std::uint32_t rate) {
  ImportedAudio audio;
  audio.samples = std::move(samples);
  judge_quality(audio, rate);
  return audio;
}

// A sine advancing 0.05 radians per sample, about 127 Hz at 16 kHz. The amplitude is a fraction of
// full scale and must not exceed 1, or the cast would overflow: 0.3 peaks near 9830.
std::vector<std::int16_t> tone(std::size_t n, double amplitude) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(0.05 * static_cast<double>(i))));
  }
  return out;
}

TEST(JudgeQuality, NamesEveryIssueInOrder) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    std::uint32_t rate;
    std::string note;
  };
  std::vector<std::int16_t> clipped = tone(16000, 0.3);
  // The negative extreme is used because its magnitude, 32768, has no positive 16-bit counterpart.
  for (std::size_t i = 0; i < 200; ++i) clipped[i * 50] = -32768;  // 1.25 % at full scale
  const std::vector<Case> cases{
      {"fine", tone(16000, 0.3), 16000, ""},
      {"empty", {}, 16000, "empty audio"},
      {"quiet", tone(16000, 0.005), 16000, "source audio looks rough (very quiet)"},
      {"low rate", tone(16000, 0.3), 8000, "source audio looks rough (low source sample rate)"},
      {"clipping at a low rate", clipped, 11025,
       "source audio looks rough (clipping/distortion, low source sample rate)"},
      {"quiet at a low rate", tone(16000, 0.005), 8000,
       "source audio looks rough (very quiet, low source sample rate)"},
  };
  for (const Case& c : cases) {
    const ImportedAudio audio = judged(c.samples, c.rate);
    EXPECT_EQ(audio.quality_note, c.note) << c.name;
    EXPECT_EQ(audio.quality_ok, c.note.empty()) << c.name;
    // The length counts samples at 16 kHz whatever the source rate: 16000 samples from an 8000 Hz
    // source still last 1 second.
    EXPECT_FLOAT_EQ(audio.duration_secs, static_cast<float>(c.samples.size()) / 16000.0f) << c.name;
  }
}

TEST(JudgeQuality, ClippingNeedsMoreThanOnePercentOfSamplesAtFullScale) {
  std::vector<std::int16_t> samples = tone(10000, 0.3);
  for (std::size_t i = 0; i < 100; ++i) samples[i * 100] = 32767;  // exactly 1 %
  EXPECT_TRUE(judged(samples, 16000).quality_ok);
  // 0.99 * 32767 is 32439.33, so 32440 is the lowest value above it. Index 1 is no multiple of
  // 100, which makes this the 101st clipped sample of 10000.
  samples[1] = 32440;  // 0.99 of full scale counts too
  EXPECT_EQ(judged(samples, 16000).quality_note, "source audio looks rough (clipping/distortion)");
}

TEST(ImportError, ShowsItsTexts) {
  // Only the prefix is compared, since the system's error text varies by platform.
  EXPECT_EQ(ImportError::io(base::IoError::from_os(ENOENT)).to_string().rfind("io: ", 0), 0u);
  EXPECT_EQ(ImportError::decode("no audio track").to_string(),
            "could not decode this audio (unsupported or corrupt file): no audio track");
  EXPECT_EQ(ImportError::no_audio().to_string(), "the file contains no audio");
}

TEST(ToImportedAudio, KeepsTheExactLengthOfA16kHzSourceAndPadsOtherRates) {
  // 1001 is no multiple of 320, so any padding would change the size.
  DecodedAudio sixteen{std::vector<float>(1001, 0.25f), 16000};
  EXPECT_EQ(to_imported_audio(sixteen).samples.size(), 1001u);
  // 3000 samples at 48 kHz make 1000 at 16 kHz, so whole blocks of 320 need at least 1280.
  DecodedAudio fortyeight{std::vector<float>(3000, 0.25f), 48000};
  const auto out = to_imported_audio(fortyeight).samples;
  EXPECT_GE(out.size(), 1000u);
  EXPECT_EQ(out.size() % 320, 0u);
}

}  // namespace
}  // namespace tavik::audio_import
