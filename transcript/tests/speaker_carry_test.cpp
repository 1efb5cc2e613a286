// Speakers carried from an earlier transcript of the same audio to a later
// one, side by side on the session timeline.

#include "tavik/transcript/speaker_carry.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

// The text is the same for each segment and the word list stays empty, so just times, speaker and
// side can decide the results below.
Segment turn(std::uint32_t start, std::uint32_t end, std::optional<std::uint32_t> speaker = {}) {
  Segment s;
  s.start_ms = start;
  s.end_ms = end;
  s.text = "words";
  s.speaker_id = speaker;
  return s;
}

// Both tracks are present even when a list is empty, so a side without speech is a track with no
// segments rather than a missing track.
ChunkTranscript chunk_of(std::uint32_t index, std::vector<Segment> mic, std::vector<Segment> system) {
  return ChunkTranscript{index,
                         {TrackTranscript{TrackKind::MicAec, "mic_aec.wav", std::move(mic)},
                          TrackTranscript{TrackKind::System, "system.wav", std::move(system)}}};
}

SessionTranscript transcript_of(std::vector<ChunkTranscript> chunks) {
  SessionTranscript t;
  t.session_id = "s-1";
  t.chunks = std::move(chunks);
  return t;
}

// Flattens one side of the session in chunk order. Segments without a speaker stay in the list as
// nullopt, so position i in the result is the i-th segment of that side.
std::vector<std::optional<std::uint32_t>> speakers_of(const SessionTranscript& t, TrackKind kind) {
  std::vector<std::optional<std::uint32_t>> out;
  for (const auto& c : t.chunks) {
    for (const auto& track : c.tracks) {
      if (track.track != kind) continue;
      for (const auto& s : track.segments) out.push_back(s.speaker_id);
    }
  }
  return out;
}

TEST(CarrySpeakers, ANewSegmentTakesTheSpeakerItSharesMostTimeWithOnItsOwnSide) {
  const SessionTranscript earlier = transcript_of(
      {chunk_of(1, {turn(500, 2500, 0)}, {turn(3000, 8000, 3), turn(8000, 9000, 4), turn(9000, 15000, 4)})});
  // The new recognition cuts the speech elsewhere: the second segment leans
  // on speaker 4, the third lies in silence, the microphone's on the user.
  SessionTranscript fresh = transcript_of(
      {chunk_of(1, {turn(400, 2600), turn(4000, 6000)}, {turn(3100, 7900), turn(7000, 12000), turn(20000, 21000)})});
  // The count is of segments that received a speaker: one on the microphone and two on the system
  // side. The segment 7000-12000 shares 1000 ms with speaker 3 but 1000 + 3000 = 4000 ms with
  // speaker 4, whose two turns add up.
  EXPECT_EQ(carry_speakers(earlier, {}, fresh, {}), 3u);
  using S = std::vector<std::optional<std::uint32_t>>;
  EXPECT_EQ(speakers_of(fresh, TrackKind::System), (S{3, 4, std::nullopt}));
  // The user's second line overlaps only system speech: the sides never mix.
  EXPECT_EQ(speakers_of(fresh, TrackKind::MicAec), (S{0, std::nullopt}));
}

TEST(CarrySpeakers, ChunksOfTheTwoDocumentsMeetOnTheSessionTimeline) {
  // Two chunks of a minute before; one chunk of the whole meeting after
  // (the audio re-created from its archive).
  const SessionTranscript earlier =
      transcript_of({chunk_of(1, {}, {turn(1000, 5000, 7)}), chunk_of(2, {}, {turn(1000, 5000, 8)})});
  // The offset of 60000 puts the second earlier turn at 61000-65000, which covers 61500-64000.
  // Compared by chunk-local times, speakers 7 and 8 would both lie at 1000-5000 and the second new
  // segment would meet nobody.
  SessionTranscript fresh = transcript_of({chunk_of(1, {}, {turn(1500, 4000), turn(61500, 64000)})});
  EXPECT_EQ(carry_speakers(earlier, {{1, 0}, {2, 60000}}, fresh, {{1, 0}}), 2u);
  EXPECT_EQ(speakers_of(fresh, TrackKind::System), (std::vector<std::optional<std::uint32_t>>{7, 8}));
}

TEST(CarrySpeakers, ASegmentThatHasASpeakerKeepsIt) {
  const SessionTranscript earlier = transcript_of({chunk_of(1, {}, {turn(0, 5000, 3)})});
  // Speaker 3 overlaps this segment completely and still does not replace 9. The returned 0 tells
  // the caller that nothing was filled in.
  SessionTranscript fresh = transcript_of({chunk_of(1, {}, {turn(0, 5000, 9)})});
  EXPECT_EQ(carry_speakers(earlier, {}, fresh, {}), 0u);
  EXPECT_EQ(speakers_of(fresh, TrackKind::System), (std::vector<std::optional<std::uint32_t>>{9}));
}

// Each expected match reads as {earlier speaker, later speaker}.
struct CarryMatchCase {
  const char* name;
  std::vector<Segment> earlier;
  std::vector<Segment> later;
  std::vector<SpeakerMatch> matches;
};

class MatchingSpeakers : public ::testing::TestWithParam<CarryMatchCase> {};

TEST_P(MatchingSpeakers, PairTheVoicesHeardAgain) {
  const CarryMatchCase& c = GetParam();
  const SessionTranscript earlier = transcript_of({chunk_of(1, {}, c.earlier)});
  const SessionTranscript later = transcript_of({chunk_of(1, {}, c.later)});
  EXPECT_EQ(matching_speakers(earlier, {}, later, {}), c.matches) << c.name;
}

// A pair needs more than half of the time on both sides. In the second case voice 7 lasts 20000 ms
// and shares 10000 ms with each earlier voice, exactly half, so nothing pairs. In the third, voice
// 0 shares 12000 of its 20000 ms with 5 and 8000 with 6, so 6 stays unpaired although it lies
// wholly inside 0. Test names are built from the index because the case names contain spaces and
// punctuation, which gtest does not accept there.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchingSpeakers,
    ::testing::Values(CarryMatchCase{"the same two voices under new numbers",
                                     {turn(0, 10000, 0), turn(10000, 20000, 1)},
                                     {turn(0, 9000, 5), turn(9500, 20000, 6)},
                                     {{0, 5}, {1, 6}}},
                      CarryMatchCase{"two voices now heard as one: neither holds more than half of it",
                                     {turn(0, 10000, 0), turn(10000, 20000, 1)},
                                     {turn(0, 20000, 7)},
                                     {}},
                      CarryMatchCase{"one voice now heard as two: it goes with the part it mostly is",
                                     {turn(0, 20000, 0)},
                                     {turn(0, 12000, 5), turn(12000, 20000, 6)},
                                     {{0, 5}}},
                      CarryMatchCase{"a new voice where nobody spoke before",
                                     {turn(0, 10000, 0)},
                                     {turn(0, 10000, 5), turn(30000, 40000, 6)},
                                     {{0, 5}}},
                      CarryMatchCase{"no earlier speakers", {turn(0, 10000)}, {turn(0, 10000, 5)}, {}}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(MatchingSpeakersSides, AMicrophoneVoiceNeverPairsWithASystemVoice) {
  // Both voices cover the same 0-10000 ms, so the side they were recorded on is the one thing that
  // can keep them apart.
  const SessionTranscript earlier = transcript_of({chunk_of(1, {turn(0, 10000, 0)}, {})});
  const SessionTranscript later = transcript_of({chunk_of(1, {}, {turn(0, 10000, 5)})});
  EXPECT_TRUE(matching_speakers(earlier, {}, later, {}).empty());
}

}  // namespace
}  // namespace tavik::transcript
