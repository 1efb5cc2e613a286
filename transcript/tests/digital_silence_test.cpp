// Segments over digital silence leave the transcript; every other segment
// stays where it is.

#include "tavik/transcript/digital_silence.h"

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "segment_fixture.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::transcript {
namespace {

constexpr std::uint32_t SILENCE_RATE = 16000;


// One segment laid over the shared ten seconds of audio, and whether it should survive.
struct SilenceCase {
  const char* name;
  Segment segment;
  bool kept;
};

// Ten seconds: zeros, but for a tone in 4–5 s and a single sample of 1 at
// 7.5 s (the least sound there is).
class DigitalSilence : public ::testing::TestWithParam<SilenceCase> {
 protected:
  // Both files get the same samples, so a difference between the tracks can only come from how
  // their kind is handled. A failed write stops the test before its body runs.
  void SetUp() override {
    std::vector<std::int16_t> samples(SILENCE_RATE * 10, 0);
    test::place(samples, SILENCE_RATE, 4000, test::tone(SILENCE_RATE, 1000, -30.0));
    // Index 120000, which is 7.5 s at 16 samples per millisecond.
    samples[SILENCE_RATE * 7500 / 1000] = 1;
    for (const char* name : {"mic.wav", "system.wav"}) {
      ASSERT_TRUE(write_wav_file(m_dir.path() / name, samples, SILENCE_RATE));
    }
  }
  tavik::testing::TempDir m_dir;
};

// The transcript is edited in place and the return value is the number of segments removed, so the
// two expectations must always add up to 1.
TEST_P(DigitalSilence, DropsOnlySegmentsWhoseSpanIsAllZeroOnEitherTrack) {
  for (const TrackKind kind : {TrackKind::Mic, TrackKind::System}) {
    SessionTranscript t;
    t.chunks.push_back(ChunkTranscript{
        1, {TrackTranscript{kind, kind == TrackKind::System ? "system.wav" : "mic.wav", {GetParam().segment}}}});
    EXPECT_EQ(drop_segments_over_digital_silence(t, m_dir.path()), GetParam().kept ? 0u : 1u);
    EXPECT_EQ(t.chunks[0].tracks[0].segments.size(), GetParam().kept ? 1u : 0u);
  }
}

// The end bound is exclusive: 2000 to 4000 stops just before the tone, and one more millisecond
// takes in 16 samples of it. A span past the end is judged by the part that exists, here zeros
// from 9 to 10 s. A span with no samples at all, empty or beyond the file, proves nothing and is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigitalSilence,
    ::testing::Values(SilenceCase{"all_zero", test::said(0, 3000, "words over nothing"), false},
                      SilenceCase{"ends_where_the_tone_starts", test::said(2000, 4000, "just before"), false},
                      SilenceCase{"reaches_into_the_tone", test::said(2000, 4001, "the first word"), true},
                      SilenceCase{"inside_the_tone", test::said(4200, 4800, "spoken"), true},
                      SilenceCase{"one_sample_of_sound", test::said(7000, 8000, "faint"), true},
                      SilenceCase{"runs_past_the_end_over_zeros", test::said(9000, 12000, "the tail"), false},
                      SilenceCase{"starts_past_the_end", test::said(10000, 11000, "unmeasured"), true},
                      SilenceCase{"empty_span", test::said(1000, 1000, "no span"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The tone fills 2 to 3 s, so "a" and "c" lie over zeros while "b" reaches into it. "d" starts
// before "c" but is listed after it, which shows that the survivors keep their list order and are
// not sorted by time.
TEST(DigitalSilenceSession, KeepsTheOrderOfWhatStaysAndLeavesUnreadableTracksAlone) {
  tavik::testing::TempDir dir;
  std::vector<std::int16_t> system(SILENCE_RATE * 6, 0);
  test::place(system, SILENCE_RATE, 2000, test::tone(SILENCE_RATE, 1000, -20.0));
  ASSERT_TRUE(write_wav_file(dir.path() / "system.wav", system, SILENCE_RATE));
  SessionTranscript t;
  t.chunks.push_back(ChunkTranscript{
      1,
      {TrackTranscript{TrackKind::Mic, "missing.wav", {test::said(0, 1000, "kept: no audio to judge by")}},
       TrackTranscript{TrackKind::System,
                       "system.wav",
                       {test::said(0, 1000, "a"), test::said(1500, 2500, "b"), test::said(3500, 4500, "c"), test::said(2000, 3000, "d")}}}});
  EXPECT_EQ(drop_segments_over_digital_silence(t, dir.path()), 2u);
  // A file that cannot be read leaves its track untouched and does not stop the work on the next
  // track.
  ASSERT_EQ(t.chunks[0].tracks[0].segments.size(), 1u);
  std::vector<std::string> kept;
  for (const auto& s : t.chunks[0].tracks[1].segments) kept.push_back(s.text);
  EXPECT_EQ(kept, (std::vector<std::string>{"b", "d"}));
}

// A single -1 is enough to count as sound, so the test is for exact zeros and not for a low level.
// An empty span is not silence, which is why segments without samples are kept.
TEST(DigitalSilenceSamples, NeedsSamplesAndNoneButZeros) {
  const std::vector<std::int16_t> zeros(100, 0);
  std::vector<std::int16_t> one = zeros;
  one[50] = -1;
  EXPECT_TRUE(is_digital_silence(zeros));
  EXPECT_FALSE(is_digital_silence(one));
  EXPECT_FALSE(is_digital_silence({}));
}

}  // namespace
}  // namespace tavik::transcript
