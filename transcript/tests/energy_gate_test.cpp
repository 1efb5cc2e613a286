// The energy gate: the session's speech and residue levels, the derived
// threshold, and the segments it drops; calibration and silence tests.

#include "tavik/transcript/energy_gate.h"

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::transcript {
namespace {

// Pins how a limit in dBFS is derived from two lists of one-second peak levels, and how that limit
// removes microphone segments. Seconds with a loud microphone and a quiet system track count as
// speech; seconds in which the system track plays count as residue. The threshold is a high
// percentile of the quieter residue plus 6 dB, held between −60 and −20, and it exists only if it
// stays clear of the 10 dB below the speech level. The calculation is tested on plain lists, the
// measuring on generated tones, and the gate on WAV files in a temporary folder.
constexpr std::uint32_t GATE_RATE = 16000;

// The expected stats hold, in order, the speech level, the residue level, the threshold and the
// number of seconds in the two lists. A count is reported even where its level is missing: nine
// speech seconds give no speech level but still count as 9.
struct GateCase {
  const char* name;
  std::vector<float> speech;
  std::vector<float> residue;
  EnergyGateStats expected;
};

class ComputeEnergyGate : public ::testing::TestWithParam<GateCase> {};

// Compares the whole struct, floats included, for exact equality. This works because the table's
// levels are whole numbers and adding 6 dB keeps them whole; a case with fractions could need a
// tolerance.
TEST_P(ComputeEnergyGate, DerivesTheThreshold) {
  EXPECT_EQ(compute_energy_gate(GetParam().speech, GetParam().residue), GetParam().expected);
}

// In a list of equal values every percentile is that value, so a case can be worked out by hand:
// ten times −45 gives a residue level of −45 and a threshold of −45 + 6 = −39.
std::vector<float> times(std::size_t n, float value) { return std::vector<float>(n, value); }

// Nine speech seconds are one short of ten, so speech level and threshold are missing while the
// residue level is still given. With speech at −20 and residue at −33 the candidate −33 + 6 = −27
// lies above −20 − 10 = −30, so there is no threshold. −80 + 6 = −74 is raised to −60, and −25 + 6
// = −19 is lowered to −20. In the last case the sorted speech list holds −15 at index 8, the
// residue list −80 at index 2 and −62 at index 8, and −62 + 6 = −56.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComputeEnergyGate,
    ::testing::Values(
        GateCase{"nine_speech_seconds", times(9, -20), times(10, -45), {std::nullopt, -45.0f, std::nullopt, 9, 10}},
        GateCase{"the_example", times(10, -20), times(10, -45), {-20.0f, -45.0f, -39.0f, 10, 10}},
        GateCase{"residue_close_to_speech", times(10, -20), times(10, -33), {-20.0f, -33.0f, std::nullopt, 10, 10}},
        GateCase{"raised_to_minus_60", times(10, -10), times(10, -80), {-10.0f, -80.0f, -60.0f, 10, 10}},
        GateCase{"lowered_to_minus_20", times(10, 0), times(10, -25), {0.0f, -25.0f, -20.0f, 10, 10}},
        GateCase{"percentiles_of_sorted_lists",
                 {-5, -50, -25, -30, -15, -45, -20, -40, -10, -35, -55},
                 {-90, -60, -85, -65, -80, -70, -75, -62, -64, -66},
                 // speech: index round(10 × 0.75) = 8 of the sorted list; residue:
                 // round(9 × 0.2) = 2; below −25: all residue, round(9 × 0.9) = 8.
                 {-15.0f, -80.0f, -56.0f, 11, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShortfallCase {
  const char* name;
  std::vector<float> speech;
  std::vector<float> residue;
  std::string said;  // empty: a threshold is found
};

class EnergyGateShortfall : public ::testing::TestWithParam<ShortfallCase> {};

// Why no threshold could be set, with the figures that fell short.
TEST_P(EnergyGateShortfall, SaysWhatFellShort) {
  EXPECT_EQ(energy_gate_shortfall(GetParam().speech, GetParam().residue), GetParam().said);
  // Ties the two functions together: the explanation is empty exactly when a threshold exists, so
  // a change to the conditions in one has to be made in the other as well.
  EXPECT_EQ(compute_energy_gate(GetParam().speech, GetParam().residue).threshold_dbfs.has_value(),
            GetParam().said.empty());
}

// Speech is reported first, since residue is judged against the speech level: with both lists
// empty only the missing speech is named. A single second is written in the singular. Twelve
// seconds at −25 all count as played, but none lies under −20 − 10 = −30, hence 0 usable seconds
// of 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnergyGateShortfall,
    ::testing::Values(
        ShortfallCase{"no_speech_no_residue", {}, {},
                      "only 0 seconds of microphone speech while the system track was quiet (10 needed), so the "
                      "user's speech level is not known"},
        ShortfallCase{"one_speech_second", times(1, -20), times(10, -45),
                      "only 1 second of microphone speech while the system track was quiet (10 needed), so the "
                      "user's speech level is not known"},
        ShortfallCase{"system_never_played", times(10, -20), {},
                      "only 0 seconds in which the system track played and the microphone stayed 10 dB under the "
                      "speech level of -20.0 dBFS (10 needed; 0 seconds with the system track playing in all)"},
        ShortfallCase{"residue_as_loud_as_speech", times(10, -20), times(12, -25),
                      "only 0 seconds in which the system track played and the microphone stayed 10 dB under the "
                      "speech level of -20.0 dBFS (10 needed; 12 seconds with the system track playing in all)"},
        ShortfallCase{"residue_close_to_speech", times(10, -20), times(10, -33),
                      "the microphone's level while the system track played (-27.0 dBFS with 6 dB to spare) reaches "
                      "within 10 dB of the speech level of -20.0 dBFS"},
        ShortfallCase{"the_example", times(10, -20), times(10, -45), ""}),
    [](const auto& info) { return std::string(info.param.name); });

WavAudio audio_of(std::vector<std::int16_t> samples, std::uint32_t rate = GATE_RATE) {
  return WavAudio{std::move(samples), rate};
}

TEST(MeasureSpeechAndResidue, SortsWholeSecondsByWhetherTheSystemPlays) {
  // Mic: loud in seconds 0 and 2, silent in 1 and 3. System (48 kHz): plays
  // in seconds 2 and 3. The last half second is not a whole second.
  std::vector<std::int16_t> mic(GATE_RATE * 4500 / 1000, 0);
  test::place(mic, GATE_RATE, 0, test::tone(GATE_RATE, 1000, -20.0));
  test::place(mic, GATE_RATE, 2000, test::tone(GATE_RATE, 1000, -30.0));
  std::vector<std::int16_t> system(48000 * 5, 0);
  test::place(system, 48000, 2000, test::tone(48000, 2000, -40.0));
  // The tracks differ in rate and length, so seconds have to be matched by time and not by sample
  // index. Second 0 is speech, second 1 is quiet on both tracks and enters neither list, and
  // seconds 2 and 3 are residue.
  const auto levels = measure_speech_and_residue(audio_of(mic), audio_of(system, 48000));
  ASSERT_EQ(levels.speech.size(), 1u);
  EXPECT_NEAR(levels.speech[0], -17.0f, 0.1f) << "the peak of a sine is 3 dB above its RMS";
  ASSERT_EQ(levels.residue.size(), 2u);
  EXPECT_NEAR(levels.residue[0], -27.0f, 0.1f);
  // The microphone is fully silent in second 3, yet the second counts as residue because the
  // system plays. Its level is the floor of −120, as the logarithm of zero has no finite value.
  EXPECT_FLOAT_EQ(levels.residue[1], -120.0f);
  // Half a second of microphone audio holds no whole second, so no speech is found however long
  // the system track is.
  EXPECT_TRUE(measure_speech_and_residue(audio_of(std::vector<std::int16_t>(GATE_RATE / 2, 1)), audio_of(system, 48000))
                  .speech.empty());
}

class ApplyEnergyGate : public ::testing::Test {
 protected:
  // One chunk of 25 s: the user speaks alone in seconds 0–11 (RMS −20),
  // the loudspeakers play in seconds 12–23 and the microphone hears their
  // residue (RMS −45). Speech peaks at about −17 dBFS and residue at −42,
  // so the threshold is about −36.
  void SetUp() override {
    // Second 24 stays silent on both tracks and adds to neither list, which is why the test
    // expects 12 speech and 12 residue seconds.
    std::vector<std::int16_t> mic(GATE_RATE * 25, 0);
    std::vector<std::int16_t> system(GATE_RATE * 25, 0);
    test::place(mic, GATE_RATE, 0, test::tone(GATE_RATE, 12000, -20.0));
    test::place(mic, GATE_RATE, 12000, test::tone(GATE_RATE, 12000, -45.0, 300.0));
    test::place(system, GATE_RATE, 12000, test::tone(GATE_RATE, 12000, -20.0, 300.0));
    test::write_bytes(m_dir / "chunks/0/mic.wav", test::wav_file_bytes(1, 1, GATE_RATE, 16, test::i16_bytes(mic)));
    test::write_bytes(m_dir / "chunks/0/system.wav",
                      test::wav_file_bytes(1, 1, GATE_RATE, 16, test::i16_bytes(system)));
  }

  // The four microphone segments of chunk 0 reach the gate's different outcomes: loud, residue,
  // past the end of the audio, and zero length. The transcript is built anew on each call, so a
  // gated copy can be compared with an untouched one.
  SessionTranscript transcript() const {
    auto seg = [](std::uint32_t start, std::uint32_t end, std::string text) {
      Segment s;
      s.start_ms = start;
      s.end_ms = end;
      s.text = std::move(text);
      return s;
    };
    SessionTranscript t;
    t.chunks.push_back(ChunkTranscript{
        0,
        {TrackTranscript{TrackKind::Mic,
                         "chunks/0/mic.wav",
                         {seg(1000, 3000, "my words"), seg(14000, 16000, "residue words"),
                          seg(30000, 31000, "after the end"), seg(5000, 5000, "empty span")}},
         TrackTranscript{TrackKind::System, "chunks/0/system.wav", {seg(14000, 16000, "their words")}}}});
    // A chunk whose microphone file is missing only contributes nothing.
    t.chunks.push_back(
        ChunkTranscript{1,
                        {TrackTranscript{TrackKind::Mic, "chunks/1/mic.wav", {seg(0, 1000, "unmeasured")}},
                         TrackTranscript{TrackKind::System, "chunks/1/system.wav", {}}}});
    return t;
  }

  tavik::testing::TempDir m_dir;
};

TEST_F(ApplyEnergyGate, DropsMeasuredMicrophoneSegmentsBelowTheThreshold) {
  SessionTranscript t = transcript();
  const EnergyGateReport report = apply_energy_gate(t, m_dir.path(), true);
  ASSERT_TRUE(report.stats.threshold_dbfs.has_value());
  EXPECT_NEAR(*report.stats.threshold_dbfs, -36.0f, 0.2f);
  EXPECT_EQ(report.stats.speech_windows, 12u);
  EXPECT_EQ(report.stats.residue_windows, 12u);
  EXPECT_EQ(report.dropped, 2u);
  // Verdicts follow the order of the microphone segments in chunk 0. The system segment and the
  // segment of chunk 1, whose file does not exist, get none.
  ASSERT_EQ(report.verdicts.size(), 4u);
  EXPECT_TRUE(report.verdicts[0].kept);
  EXPECT_FALSE(report.verdicts[1].kept);
  // The segment starts at 30 s but the file ends at 25 s, so there are no samples to judge it by.
  // A segment that cannot be measured is kept.
  EXPECT_FALSE(report.verdicts[2].measured);
  EXPECT_TRUE(report.verdicts[2].kept);
  // An empty span inside the file does count as measured, at the floor of −120, and is therefore
  // dropped. With the residue segment at about −42 this makes the two dropped.
  EXPECT_FLOAT_EQ(report.verdicts[3].peak_dbfs, -120.0f);
  EXPECT_FALSE(report.verdicts[3].kept);
  const auto& kept = t.chunks[0].tracks[0].segments;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].text, "my words");
  EXPECT_EQ(kept[1].text, "after the end");
  EXPECT_EQ(t.chunks[0].tracks[1].segments.size(), 1u) << "system tracks are never gated";
  EXPECT_EQ(t.chunks[1].tracks[0].segments.size(), 1u);
}

// With the last argument false the threshold is still derived, but the verdicts all say kept and
// the transcript stays equal to a fresh one.
TEST_F(ApplyEnergyGate, OnlyMeasuresWhenNotApplied) {
  SessionTranscript t = transcript();
  const EnergyGateReport report = apply_energy_gate(t, m_dir.path(), false);
  EXPECT_TRUE(report.stats.threshold_dbfs.has_value());
  EXPECT_EQ(report.dropped, 0u);
  for (const auto& v : report.verdicts) EXPECT_TRUE(v.kept);
  EXPECT_EQ(t, transcript());
}

// A tone of 1900 ms fills seven whole quarter seconds and 2000 ms fills eight. The 5 s tone has
// twenty, but its peak of about −57 dBFS is not loud enough for them to count.
TEST(MeasureEnergyGate, NeedsEightLoudQuarterSeconds) {
  EXPECT_EQ(measure_energy_gate(audio_of(test::tone(GATE_RATE, 1900, -20.0))), std::nullopt);
  const auto level = measure_energy_gate(audio_of(test::tone(GATE_RATE, 2000, -20.0)));
  ASSERT_TRUE(level.has_value());
  EXPECT_NEAR(*level, -17.0f, 0.1f);
  EXPECT_EQ(measure_energy_gate(audio_of(test::tone(GATE_RATE, 5000, -60.0))), std::nullopt);
}

TEST(VoicedSeconds, FlagsEveryStartedSecond) {
  std::vector<std::int16_t> samples(GATE_RATE * 2500 / 1000, 0);
  test::place(samples, GATE_RATE, 1000, test::tone(GATE_RATE, 1000, -30.0));
  // Samples of 2.5 s give three flags, as the unfinished last second gets one too. With true the
  // tone is flagged although 0.0 lies far above its peak of about −27, so the level passed in is
  // not the limit here.
  EXPECT_EQ(voiced_seconds(audio_of(samples), true, 0.0f), (std::vector<bool>{false, true, false}));
  // With false the level is the limit: a sine of RMS −30 peaks at about −26.99, just over −27 but
  // under −26.
  EXPECT_EQ(voiced_seconds(audio_of(samples), false, -27.0f), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(voiced_seconds(audio_of(samples), false, -26.0f), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(voiced_seconds(audio_of(std::vector<std::int16_t>(GATE_RATE * 999 / 1000, 0)), true, 0.0f).size(), 1u);
  EXPECT_TRUE(voiced_seconds(audio_of({}), true, 0.0f).empty());
}

TEST(IsSilentWav, AnswersForTheFileOrReturnsTheReadError) {
  tavik::testing::TempDir dir;
  test::write_bytes(dir / "quiet.wav",
                    test::wav_file_bytes(1, 1, GATE_RATE, 16, test::i16_bytes(test::tone(GATE_RATE, 3000, -70.0))));
  // RMS −60 means a peak of about −57, which counts as sound, while the peak of about −67 in the
  // quiet file does not.
  test::write_bytes(dir / "voiced.wav",
                    test::wav_file_bytes(1, 1, GATE_RATE, 16, test::i16_bytes(test::tone(GATE_RATE, 3000, -60.0))));
  test::write_bytes(dir / "empty.wav", test::wav_file_bytes(1, 1, GATE_RATE, 16, {}));
  EXPECT_EQ(is_silent_wav(dir / "quiet.wav"), true);
  EXPECT_EQ(is_silent_wav(dir / "voiced.wav"), false);
  // A valid file without samples is silent and not an error.
  EXPECT_EQ(is_silent_wav(dir / "empty.wav"), true);
  const auto missing = is_silent_wav(dir / "missing.wav");
  // This checks that the result holds no value, not that the answer is false; the error then
  // carries the path that could not be read.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, dir / "missing.wav");
}

}  // namespace
}  // namespace tavik::transcript
