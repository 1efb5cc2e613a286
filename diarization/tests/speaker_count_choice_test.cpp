// The speaker-count choice: which enrolled voices are present on a track,
// and which hint sets the count.

#include "tavik/diarization/speaker_count_choice.h"

#include <gtest/gtest.h>

namespace tavik::diarization {
namespace {

// Each entry is a turn's length in milliseconds and the number of the voice it matched, or
// nothing. The expected value pairs the voices present with the share of the turn time that is
// theirs.
struct CoverageCase {
  std::string name;
  std::vector<CoverageEntry> entries;
  VoiceCoverage expected;
};

class VoiceCoverageTable : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(VoiceCoverageTable, CountsVoicesWithThreeTurnsAndTenSeconds) {
  EXPECT_EQ(enrolled_voice_coverage(GetParam().entries), GetParam().expected);
}

// A voice must reach both limits. Two turns of 20 s fail on the turn count, and five turns adding
// up to 9999 ms miss the ten seconds by one. In the last case voices 0 and 2 hold 15 s each, so
// 30000 of 40000 ms gives 0.75, the unmatched 10 s counting in the divisor.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceCoverageTable,
    ::testing::Values(
        CoverageCase{"NoEmbeddedTurn", {}, {0, 0.0f}},
        CoverageCase{"TwoLongTurnsAreTooFew", {{20000, 0}, {20000, 0}}, {0, 0.0f}},
        CoverageCase{"FiveTurnsUnderTenSecondsAreTooLittle",
                     {{2000, 0}, {2000, 0}, {2000, 0}, {2000, 0}, {1999, 0}},
                     {0, 0.0f}},
        CoverageCase{"ThreeTurnsOfTenSecondsArePresent", {{4000, 1}, {3000, 1}, {3000, 1}, {10000, {}}}, {1, 0.5f}},
        CoverageCase{"UnmatchedTurnsCountInTheTotalOnly",
                     {{5000, 0}, {5000, 0}, {5000, 0}, {5000, 2}, {5000, 2}, {5000, 2}, {10000, {}}},
                     {2, 0.75f}}),
    [](const auto& info) { return info.param.name; });

std::vector<TrackTurn> no_turns() { return {}; }

struct ChoiceCase {
  std::string name;
  CountHints hints;
  CountChoice expected;
};

class CountChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

// With an empty turn list the automatic estimate has nothing to work on, so the result depends on
// the hints alone.
TEST_P(CountChoiceTable, TakesTheFirstHintThatApplies) {
  EXPECT_EQ(choose_speaker_count(GetParam().hints, no_turns()), GetParam().expected);
}

// Hints stand in the order typed, coverage, expected, attendees. Present voices decide by
// themselves from a share of 0.8; below that they still act as a lower bound, so an expected count
// of 1 with two voices present becomes 2 while the source stays Expected. A typed count is exempt
// from that bound, and a typed 0 is a value, not an absent hint.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountChoiceTable,
    ::testing::Values(
        ChoiceCase{"VoicesCoveringEightyFivePercentWin", {{}, {2, 0.85f}, 4, {}}, {2, CountSource::Voiceprints}},
        ChoiceCase{"CoverageOfEightyPercentIsEnough", {{}, {2, 0.8f}, 4, {}}, {2, CountSource::Voiceprints}},
        ChoiceCase{"ExpectedWinsOverSeventyFivePercent", {{}, {2, 0.75f}, 4, {}}, {4, CountSource::Expected}},
        ChoiceCase{"PresentVoicesRaiseTheExpectedCount", {{}, {2, 0.75f}, 1, {}}, {2, CountSource::Expected}},
        ChoiceCase{"TypedWinsOverEverything", {3, {2, 0.9f}, 4, 5}, {3, CountSource::Typed}},
        ChoiceCase{"TypedZeroStaysZero", {0, {2, 0.9f}, 4, 5}, {0, CountSource::Typed}},
        ChoiceCase{"AttendeesAfterExpected", {{}, {1, 0.5f}, {}, 3}, {3, CountSource::Attendees}},
        ChoiceCase{"PresentVoicesRaiseTheAttendees", {{}, {3, 0.5f}, {}, 2}, {3, CountSource::Attendees}},
        ChoiceCase{"NoHintsAndNoTurnsGiveOne", {{}, {0, 0.0f}, {}, {}}, {1, CountSource::Auto}},
        ChoiceCase{"AutoIsRaisedToThePresentVoices", {{}, {2, 0.5f}, {}, {}}, {2, CountSource::Auto}}),
    [](const auto& info) { return info.param.name; });

// Twelve turns of a second, four per voice of three.
std::vector<TrackTurn> three_voices() {
  std::vector<TrackTurn> turns;
  for (std::uint32_t i = 0; i < 12; ++i) {
    std::vector<float> embedding(3, 0.0f);
    // Voices sit on separate axes, so turns of one voice have cosine 1 and turns of different
    // voices cosine 0, which leaves the estimate no doubt about three.
    embedding[i % 3] = 1.0f;
    turns.push_back({.embedding = embedding, .start_ms = i * 1000, .end_ms = i * 1000 + 1000});
  }
  return turns;
}

TEST(CountChoice, AutoTakesTheTurnBasedEstimate) {
  EXPECT_EQ(choose_speaker_count({}, three_voices()), (CountChoice{3, CountSource::Auto}));
  // The turns alone give 3; the four voices present raise it to 4, and the source stays Auto
  // because a share of 0.5 is too low for Voiceprints.
  EXPECT_EQ(choose_speaker_count({.typed = {}, .coverage = {4, 0.5f}, .expected = {}, .attendees = {}},
                                 three_voices()),
            (CountChoice{4, CountSource::Auto}));
}

TEST(CountSource, PrintsAndStoresItsNames) {
  EXPECT_EQ(count_source_name(CountSource::Typed), "Typed");
  EXPECT_EQ(count_source_name(CountSource::Voiceprints), "Voiceprints");
  EXPECT_EQ(count_source_name(CountSource::Expected), "Expected");
  EXPECT_EQ(count_source_name(CountSource::Attendees), "Attendees");
  EXPECT_EQ(count_source_name(CountSource::Auto), "Auto");
}

}  // namespace
}  // namespace tavik::diarization
