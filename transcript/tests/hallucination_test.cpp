// Stock phrases and runs of repeated lines.

#include "tavik/transcript/hallucination.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

// Checks two filters: one tells whether a text as a whole is a stock phrase, the other strips such
// lines from a transcript and then shrinks runs of more than three like lines to one. The order
// matters, because removing a stock phrase can join two short runs into one long enough to shrink.
// Which line of a run survives depends on an optional callback that gives one level per segment:
// the loudest stays, or the first when there are no usable levels.
struct PhraseCase {
  const char* text;
  bool matches;
};

class FilterHallucinations : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(FilterHallucinations, MatchesWholePhrasesOnly) {
  EXPECT_EQ(filter_hallucinations(GetParam().text), GetParam().matches) << GetParam().text;
}

// Case, leading quote marks with their blanks, and closing punctuation play no part, but
// punctuation inside the phrase does: the longer phrase matches with its comma and not without it.
// Further words before or after a phrase prevent the match, and an empty text is no phrase.
INSTANTIATE_TEST_SUITE_P(Cases, FilterHallucinations,
                         ::testing::Values(PhraseCase{"Thanks for watching!", true},
                                           PhraseCase{"> Thanks for watching!", true},
                                           PhraseCase{">> \tSUBTITLES BY THE AMARA.ORG COMMUNITY ", true},
                                           PhraseCase{"Thanks for watching, everyone", false},
                                           PhraseCase{"thanks for watching and don't forget to subscribe", false},
                                           PhraseCase{"Thanks for watching, and don't forget to subscribe.", true},
                                           PhraseCase{"Subscribe.", true}, PhraseCase{"\u00A1Gracias por ver!", false},
                                           PhraseCase{"", false}, PhraseCase{"(laughter) thanks for watching", false},
                                           PhraseCase{"Спасибо за просмотр", false}));

Segment hallucination_line(std::string text) {
  Segment s;
  s.text = std::move(text);
  return s;
}

// Puts all texts into one track of one chunk, since runs are looked for within a track. Times stay
// at their defaults; tests that need them set them afterwards.
SessionTranscript with_track(const std::vector<std::string>& texts) {
  TrackTranscript track;
  for (const auto& t : texts) track.segments.push_back(hallucination_line(t));
  SessionTranscript transcript;
  transcript.chunks.push_back(ChunkTranscript{0, {track}});
  return transcript;
}

std::vector<std::string> texts_of(const SessionTranscript& t) {
  std::vector<std::string> out;
  for (const auto& s : t.chunks.at(0).tracks.at(0).segments) out.push_back(s.text);
  return out;
}

struct RunCase {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::string> kept;
};

class FilterTranscriptHallucinations : public ::testing::TestWithParam<RunCase> {};

TEST_P(FilterTranscriptHallucinations, RemovesPhrasesAndRepeats) {
  auto transcript = with_track(GetParam().texts);
  const std::size_t removed = filter_transcript_hallucinations(transcript);
  EXPECT_EQ(texts_of(transcript), GetParam().kept);
  // The returned count covers both kinds of removal, stock phrases and repeats, so it has to equal
  // the difference in length.
  EXPECT_EQ(removed, GetParam().texts.size() - GetParam().kept.size());
}

// Three like lines stay and a fourth makes the run shrink to its first line. Lines are compared
// without case and punctuation, but the survivor keeps its own spelling, as in "Okay.". The
// interrupted case has four like lines but no run longer than three. Removing "Subscribe" turns
// runs of one and three into a run of four, which then becomes one. Empty texts never form a run.
INSTANTIATE_TEST_SUITE_P(Cases, FilterTranscriptHallucinations,
                         ::testing::Values(RunCase{"three_stay", {"a", "a", "a"}, {"a", "a", "a"}},
                                           RunCase{"four_become_one", {"a", "a", "a", "a", "b"}, {"a", "b"}},
                                           RunCase{"seven_become_one", {"x", "x", "x", "x", "x", "x", "x"}, {"x"}},
                                           RunCase{"normalised_equal", {"Okay.", "okay", "OKAY!", "Okay"}, {"Okay."}},
                                           RunCase{"interrupted", {"a", "b", "a", "a", "a"}, {"a", "b", "a", "a", "a"}},
                                           RunCase{"empty_texts_stay", {"", "", "", ""}, {"", "", "", ""}},
                                           RunCase{"all_stock", {"Thanks for watching!", "Please subscribe."}, {}},
                                           RunCase{"stock_inside_run", {"hi", "Subscribe", "hi", "hi", "hi"}, {"hi"}},
                                           RunCase{"cyrillic_run", {"Да.", "да", "ДА!", "Да"}, {"Да."}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LevelsCase {
  const char* name;
  std::vector<std::string> texts;
  std::vector<float> levels;  // as the track's audio gives them; empty: none known
  std::vector<std::size_t> kept;  // indices of the segments that stay
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const LevelsCase& c, std::ostream* os) { *os << c.name; }

class RepeatsByLevel : public ::testing::TestWithParam<LevelsCase> {};

// Of a run of lines alike, the one over the loudest stretch of the track's
// own audio stays; without levels, or on a tie, the first.
TEST_P(RepeatsByLevel, KeepsTheLineOverTheTracksSpeech) {
  auto transcript = with_track(GetParam().texts);
  for (std::size_t i = 0; i < GetParam().texts.size(); ++i) {
    // The start time doubles as the line's original index, so the callback and the final check can
    // still tell which line is which after others have been removed.
    transcript.chunks[0].tracks[0].segments[i].start_ms = static_cast<std::uint32_t>(i * 1000);
  }
  std::size_t asked = 0;
  const TrackLevels levels = [&](const TrackTranscript& track) {
    ++asked;
    std::vector<float> out;
    // The levels of the segments left after the stock phrases went, by where they start.
    for (const Segment& s : track.segments) {
      const std::size_t index = s.start_ms / 1000;
      // A case without levels returns an empty list here, which does not fit the number of
      // segments and so leads to the first line being kept.
      if (index < GetParam().levels.size()) out.push_back(GetParam().levels[index]);
    }
    return out;
  };
  const std::size_t removed = filter_transcript_hallucinations(transcript, levels);
  std::vector<std::size_t> kept;
  for (const Segment& s : transcript.chunks[0].tracks[0].segments) kept.push_back(s.start_ms / 1000);
  EXPECT_EQ(kept, GetParam().kept);
  EXPECT_EQ(removed, GetParam().texts.size() - GetParam().kept.size());
  // The count may also be 0, since a track without a long run needs no levels.
  EXPECT_LE(asked, 1u) << "asked once per track at most";
}

// In the first case the fourth line, at −22, is the loudest of its run and stays along with "b".
// In the tie, indices 1 and 2 share −30 and the earlier one wins. In the last case the −10 belongs
// to the removed stock phrase, so −25 at index 3 is the loudest level left.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatsByLevel,
    ::testing::Values(
        LevelsCase{"speech_late_in_the_run", {"a", "a", "a", "a", "b"}, {-70, -71, -69, -22, -30}, {3, 4}},
        LevelsCase{"speech_first", {"a", "a", "a", "a"}, {-20, -70, -70, -70}, {0}},
        LevelsCase{"tie_keeps_the_first", {"a", "a", "a", "a"}, {-40, -30, -30, -50}, {1}},
        LevelsCase{"no_levels_keeps_the_first", {"a", "a", "a", "a"}, {}, {0}},
        LevelsCase{"short_runs_untouched", {"a", "a", "a", "b"}, {-70, -20, -70, -70}, {0, 1, 2, 3}},
        LevelsCase{"stock_phrase_removed_first", {"hi", "Subscribe", "hi", "hi", "hi"}, {-70, -10, -70, -25, -70},
                   {3}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two levels for four segments cannot be assigned to lines. The run is still shrunk to one line,
// so a bad list costs the choice by loudness and not the clean-up.
TEST(RepeatsByLevel, LevelsThatDoNotMatchTheSegmentsAreNotUsed) {
  auto transcript = with_track({"a", "a", "a", "a"});
  const std::size_t removed =
      filter_transcript_hallucinations(transcript, [](const TrackTranscript&) { return std::vector<float>{-70, -10}; });
  EXPECT_EQ(removed, 3u);
  EXPECT_EQ(texts_of(transcript), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tavik::transcript
