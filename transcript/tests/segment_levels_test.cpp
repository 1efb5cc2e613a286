// How loud a track's own audio is under each of its segments.

#include "tavik/transcript/segment_levels.h"

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "tavik/transcript/audio_levels.h"
#include "tavik/transcript/wav_io.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::transcript {
namespace {

// Writes a wav of quiet noise with one louder second in it to a temporary folder, then compares
// the levels from track_segment_levels, in segment order, with the levels the sound was made at.
constexpr std::uint32_t LEVELS_RATE = 16000;

Segment level_span(std::uint32_t start_ms, std::uint32_t end_ms) {
  Segment s;
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.text = "alike";
  return s;
}

TEST(TrackSegmentLevels, GivesTheRmsLevelOfEachSegmentsSpanOfTheTracksWav) {
  tavik::testing::TempDir dir;
  // Faint noise for 4 s, a -20 dBFS tone from 2 s to 3 s.
  std::vector<std::int16_t> samples = test::tone(LEVELS_RATE, 4000, -70.0, 97.0);
  test::place(samples, LEVELS_RATE, 2000, test::tone(LEVELS_RATE, 1000, -20.0));
  std::filesystem::create_directories(dir.path() / "audio");
  ASSERT_TRUE(write_wav_file(dir.path() / "audio" / "mic.wav", samples, LEVELS_RATE));
  TrackTranscript track;
  track.source_wav_relative = "audio/mic.wav";
  // The last span begins 1000 ms after the 4000 ms of audio have ended, so it has no samples to
  // measure, yet it must still get an entry.
  track.segments = {level_span(0, 1000), level_span(2000, 3000), level_span(5000, 6000)};

  const std::vector<float> levels = track_segment_levels(track, dir.path());
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_NEAR(levels[0], -70.0f, 0.2f);
  EXPECT_NEAR(levels[1], -20.0f, 0.2f);
  EXPECT_FLOAT_EQ(levels[2], SILENT_DBFS) << "past the audio's end";

  track.source_wav_relative = "audio/missing.wav";
  // A missing wav gives an empty list, not a silent level for each segment.
  EXPECT_TRUE(track_segment_levels(track, dir.path()).empty());
}

}  // namespace
}  // namespace tavik::transcript
