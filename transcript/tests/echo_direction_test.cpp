// The echo judge and bleed coverage on espeak-ng speech with a delayed,
// attenuated copy on the other track; the offset between a chunk's files;
// the gaps no live line covers.

#include "tavik/transcript/echo_direction.h"

#include <gtest/gtest.h>

#include "speech_fixture.h"

namespace tavik::transcript {
namespace {

constexpr std::uint32_t ECHO_RATE = 16000;
// Initialised at program start, so speech() should be called from test bodies and not from other
// static initialisers.
const std::string SENTENCES =
    "The quarterly budget was approved by the board yesterday afternoon. "
    "We still need the updated numbers from every team before Friday. "
    "Please send them to me as soon as you can, and thank you all for joining.";

const std::vector<std::int16_t>& speech() { return test::espeak_speech(SENTENCES); }

// The text is the same for each line, so verdicts in these tests depend on times, tracks and audio
// alone.
PromoteLine line(PromoteTrack track, std::uint32_t start_ms, std::uint32_t end_ms) {
  return PromoteLine{"words", {}, start_ms, end_ms, track};
}

class EchoFixture : public ::testing::Test {
 protected:
  // Writes chunk files and returns the chunk, starting at offset_ms.
  EchoChunk chunk(const std::string& name, const std::vector<std::int16_t>& mic,
                  const std::vector<std::int16_t>& system, std::uint32_t offset_ms = 0,
                  std::uint32_t system_rate = ECHO_RATE) {
    test::write_bytes(m_dir / name / "mic.wav", test::wav_file_bytes(1, 1, ECHO_RATE, 16, test::i16_bytes(mic)));
    // The rate goes into the header only and nothing is resampled: a caller that passes another
    // rate must supply samples made for it.
    test::write_bytes(m_dir / name / "system.wav",
                      test::wav_file_bytes(1, 1, system_rate, 16, test::i16_bytes(system)));
    // Host clock stamps and the chunk index keep their defaults, so a test with several chunks has
    // to number them itself.
    EchoChunk c;
    c.offset_ms = offset_ms;
    // Relative to m_dir, the directory the judge is given. Two chunks in one test need different
    // names, or the second overwrites the files of the first.
    c.mic_wav = name + "/mic.wav";
    c.system_wav = name + "/system.wav";
    return c;
  }
  std::uint32_t speech_ms() const { return static_cast<std::uint32_t>(speech().size() * 1000 / ECHO_RATE); }

  tavik::testing::TempDir m_dir;
};

// A positive lag means the system track hears the sound later, so it began at the microphone and
// the system line is the echo.
TEST_F(EchoFixture, TheSystemCopyTwentyOneMillisecondsLaterMakesTheMicrophoneTheOrigin) {
  auto judge = new_echo_judge(m_dir.path(), {chunk("c0", speech(), test::delayed_copy(speech(), 21, 0.3))});
  const auto mic_line = line(PromoteTrack::Mic, 0, speech_ms());
  // The line starts 100 ms late while the copy is 21 ms late; the measured lag must come from the
  // audio, not from the line bounds.
  const auto sys_line = line(PromoteTrack::System, 100, speech_ms());
  const auto measured = judge.measure(mic_line, sys_line);
  ASSERT_TRUE(measured.has_value());
  EXPECT_NEAR(measured->lag_ms, 21.0f, 1.0f);
  EXPECT_GE(measured->score, 10.0f);
  EXPECT_EQ(judge_echo_pair(judge, mic_line, sys_line), EchoVerdict::Yes);
}

// The same delay the other way round gives a negative lag: the microphone picked up the system's
// sound, so the system line is no echo.
TEST_F(EchoFixture, TheMicrophoneCopyTwentyOneMillisecondsLaterIsBleed) {
  auto judge = new_echo_judge(m_dir.path(), {chunk("c0", test::delayed_copy(speech(), 21, 0.2), speech())});
  const auto mic_line = line(PromoteTrack::Mic, 0, speech_ms());
  const auto sys_line = line(PromoteTrack::System, 0, speech_ms());
  const auto measured = judge.measure(mic_line, sys_line);
  ASSERT_TRUE(measured.has_value());
  EXPECT_NEAR(measured->lag_ms, -21.0f, 1.0f);
  EXPECT_EQ(judge_echo_pair(judge, mic_line, sys_line), EchoVerdict::No);
}

TEST_F(EchoFixture, ALongEchoDelayIsFoundToo) {
  auto judge = new_echo_judge(m_dir.path(), {chunk("c0", speech(), test::delayed_copy(speech(), 600, 0.3))});
  const auto measured =
      judge.measure(line(PromoteTrack::Mic, 0, speech_ms()), line(PromoteTrack::System, 0, speech_ms()));
  ASSERT_TRUE(measured.has_value());
  EXPECT_NEAR(measured->lag_ms, 600.0f, 1.0f);
}

// The pair at 60000 ms must be looked up in the second chunk at local time 0, by subtracting that
// chunk's offset. The pair at 0 falls into the silent first chunk and finds no echo there.
TEST_F(EchoFixture, UsesTheChunkOfTheEarlierStartOnItsOwnClock) {
  // The echo lies in the second chunk, which starts 60 s into the session.
  const std::vector<std::int16_t> silence(speech().size(), 0);
  std::vector<EchoChunk> chunks{chunk("c0", silence, silence, 0),
                                chunk("c1", speech(), test::delayed_copy(speech(), 21, 0.3), 60000)};
  chunks[1].chunk_index = 1;
  auto judge = new_echo_judge(m_dir.path(), chunks);
  EXPECT_EQ(judge_echo_pair(judge, line(PromoteTrack::Mic, 60000, 60000 + speech_ms()),
                            line(PromoteTrack::System, 60100, 60000 + speech_ms())),
            EchoVerdict::Yes);
  EXPECT_EQ(judge_echo_pair(judge, line(PromoteTrack::Mic, 0, speech_ms()), line(PromoteTrack::System, 0, speech_ms())),
            EchoVerdict::Undecided)
      << "silence correlates with nothing";
}

TEST_F(EchoFixture, MixedRatesAndPairsBeforeTheFirstChunkAreUndecided) {
  std::vector<std::int16_t> at_48k;
  // Each sample three times gives 48 kHz audio of the same duration, so the rates are what sets
  // the two tracks apart.
  for (const std::int16_t s : speech()) at_48k.insert(at_48k.end(), 3, s);
  const EchoChunk mixed = chunk("mixed", speech(), at_48k, 0, 48000);
  auto judge = new_echo_judge(m_dir.path(), {mixed});
  EXPECT_EQ(judge_echo_pair(judge, line(PromoteTrack::Mic, 0, speech_ms()), line(PromoteTrack::System, 0, speech_ms())),
            EchoVerdict::Undecided);
  EXPECT_EQ(decide_echo_direction(m_dir.path(), std::vector{mixed}, 12).windows, 0.0f);

  // The chunk starts at 5000 ms, and both lines start earlier but run on into it. The start
  // decides, so there is no chunk to measure in.
  auto late = new_echo_judge(m_dir.path(), {chunk("late", speech(), test::delayed_copy(speech(), 21, 0.3), 5000)});
  EXPECT_EQ(judge_echo_pair(late, line(PromoteTrack::Mic, 4000, 9000), line(PromoteTrack::System, 4500, 9000)),
            EchoVerdict::Undecided);
  // Files that do not exist give no verdict instead of an error.
  auto missing = new_echo_judge(m_dir.path(),
                                {EchoChunk{0, 0, "nope/mic.wav", TrackKind::Mic, "nope/system.wav", {}, {}, {}, {}}});
  EXPECT_EQ(judge_echo_pair(missing, line(PromoteTrack::Mic, 0, 1000), line(PromoteTrack::System, 0, 1000)),
            EchoVerdict::Undecided);
}

// Coverage is the share of measured windows whose lag is short enough for bleed. The windows count
// tells "measured, but no bleed" (600 ms, coverage 0) from "nothing to measure" (a flat microphone
// track, windows 0), where coverage is 0 as well.
TEST_F(EchoFixture, BleedCoverageCountsWindowsWithAShortLagOnly) {
  const auto coverage = decide_echo_direction(
      m_dir.path(), std::vector{chunk("near", test::delayed_copy(speech(), 21, 0.2), speech())}, 12);
  EXPECT_GE(coverage.windows, 1.0f);
  EXPECT_FLOAT_EQ(coverage.coverage, 1.0f);

  const auto far = decide_echo_direction(
      m_dir.path(), std::vector{chunk("far", test::delayed_copy(speech(), 600, 0.2), speech())}, 12);
  EXPECT_GE(far.windows, 1.0f);
  EXPECT_FLOAT_EQ(far.coverage, 0.0f) << "a lag of 600 ms is no bleed";

  const std::vector<std::int16_t> quiet(speech().size(), 3);
  const auto none = decide_echo_direction(m_dir.path(), std::vector{chunk("quiet", quiet, speech())}, 12);
  EXPECT_EQ(none.windows, 0.0f);
  EXPECT_EQ(none.coverage, 0.0f);
}

struct OffsetCase {
  const char* name;
  EchoChunk stamps;
  std::uint64_t mic_len;
  std::uint64_t system_len;
  // In samples: microphone sample i belongs with system sample i + expected, so the value is
  // positive when the system file started first.
  std::int64_t expected;
};

class EchoSystemOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(EchoSystemOffset, PlacesTheSystemFileAgainstTheMicrophone) {
  const auto& c = GetParam();
  EXPECT_EQ(echo_system_offset(c.stamps, c.mic_len, c.system_len, ECHO_RATE), c.expected);
}

// The sample counts stored in the chunk equal the file lengths each case passes beside it.
EchoChunk stamped(std::uint64_t mic_ns, std::uint64_t system_ns, std::uint64_t mic_samples,
                  std::uint64_t system_samples) {
  EchoChunk c;
  c.mic_host_ns = mic_ns;
  c.system_host_ns = system_ns;
  c.mic_samples = mic_samples;
  c.system_samples = system_samples;
  return c;
}

// Only distances from this base matter. Each stamped microphone time is at or after the system
// one.
constexpr std::uint64_t BASE_NS = 5'000'000'000'000ull;

// Where clock and lengths nearly agree, the lengths win: 450 ms is 7200 samples, but the 8000
// extra samples are the answer. With lengths 640000 samples apart, a clock difference of 2 s gives
// 32000, while 31 s is outside the limit and gives 0. In the last case both say 8000, but the
// microphone file has just 4000 samples, so the offset would leave no common stretch and 0 is
// returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, EchoSystemOffset,
    ::testing::Values(
        OffsetCase{"no_stamps", EchoChunk{}, 160000, 168000, 0},
        OffsetCase{"equal_lengths", stamped(BASE_NS, BASE_NS, 160000, 160000), 160000, 160000, 0},
        // The system track started half a second earlier and is 8000 samples longer.
        OffsetCase{"stamps_agree", stamped(BASE_NS + 500'000'000, BASE_NS, 160000, 168000), 160000, 168000, 8000},
        OffsetCase{"stamps_within_100ms", stamped(BASE_NS + 450'000'000, BASE_NS, 160000, 168000), 160000, 168000,
                   8000},
        // Lengths 40 s apart and stamps that disagree: the clock decides
        // within ±30 s, else nothing.
        OffsetCase{"clock_decides", stamped(BASE_NS + 2'000'000'000, BASE_NS, 1'600'000, 2'240'000), 1'600'000,
                   2'240'000, 32000},
        OffsetCase{"clock_too_far", stamped(BASE_NS + 31'000'000'000, BASE_NS, 1'600'000, 2'240'000), 1'600'000,
                   2'240'000, 0},
        OffsetCase{"beyond_the_shorter_file", stamped(BASE_NS + 500'000'000, BASE_NS, 4000, 12000), 4000, 12000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The stretch from 30000 to 40000 is exactly the minimum and is not reported. Spans may come
// unsorted, and the empty one at 3000 does not split the gap from 1000 to 25000. With no spans the
// whole session is one gap, provided it is longer than the minimum.
TEST(FindCoverageGaps, ReportsOnlyGapsLongerThanTheMinimum) {
  EXPECT_EQ(find_coverage_gaps({{0, 5000}, {20000, 30000}}, 40000, 10000), (std::vector<Gap>{{5000, 20000}}));
  EXPECT_EQ(find_coverage_gaps({{25000, 26000}, {0, 1000}, {3000, 3000}}, 40000, 10000),
            (std::vector<Gap>{{1000, 25000}, {26000, 40000}}));
  EXPECT_TRUE(find_coverage_gaps({}, 0, 10000).empty());
  EXPECT_EQ(find_coverage_gaps({}, 10001, 10000), (std::vector<Gap>{{0, 10001}}));
}

}  // namespace
}  // namespace tavik::transcript
