// Cutting segments at speaker turns, rejoining split groups and keeping
// group ids sound.

#include "tavik/transcript/speaker_turns.h"

#include <gtest/gtest.h>

#include "tavik/transcript/segment_edit.h"

namespace tavik::transcript {
namespace {

// A segment whose words are "w0 w1 …" laid out as given (start, end).
Segment worded(std::uint32_t start, std::uint32_t end,
               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& times,
               std::optional<std::uint32_t> group = std::nullopt) {
  Segment s;
  s.start_ms = start;
  s.end_ms = end;
  for (std::size_t i = 0; i < times.size(); ++i) {
    s.words.push_back(Word{"w" + std::to_string(i), times[i].first, times[i].second});
    // The text is the words joined by single spaces, so a fresh segment starts with words and text
    // in agreement. Tests that need a disagreement change the text afterwards.
    s.text += (i ? " " : "") + s.words.back().text;
  }
  // 0.5 has an exact binary form, so the pieces can be compared with EXPECT_EQ rather than with a
  // tolerance.
  s.confidence = 0.5f;
  s.split_group = group;
  return s;
}

// Each word lasts 200 ms and is followed by a 50 ms pause. Starting from 100, word 3 is 850-1050
// and word 4 is 1100-1300; their middles, 950 and 1200, decide which turn they belong to.
std::vector<std::pair<std::uint32_t, std::uint32_t>> every_250ms(std::uint32_t from, std::size_t count) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> times;
  for (std::size_t i = 0; i < count; ++i) times.emplace_back(from + 250 * i, from + 250 * i + 200);
  return times;
}

TEST(SplitSegmentAtTurns, ASegmentInsideOneTurnOnlyGetsItsSpeaker) {
  const Segment s = worded(0, 2000, every_250ms(100, 6), 7);
  const std::vector<SpeakerTurn> turns{{0, 5000, 3}};
  const auto pieces = split_segment_at_turns(s, turns, 99);
  ASSERT_EQ(pieces.size(), 1u);
  // The expected piece is a copy of the input with just the speaker changed. It therefore keeps
  // its old group 7: the offered id 99 is not used when nothing is cut.
  Segment expected = s;
  expected.speaker_id = 3;
  EXPECT_EQ(pieces[0], expected);
}

TEST(SplitSegmentAtTurns, CutsAtTheTurnAndKeepsTheSegmentsOuterBounds) {
  // Words 0-3 in speaker 1's turn, 4-7 in speaker 2's.
  const Segment s = worded(0, 2500, every_250ms(100, 8));
  const std::vector<SpeakerTurn> turns{{0, 1100, 1}, {1100, 3000, 2}};
  const auto pieces = split_segment_at_turns(s, turns, 4);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text, "w0 w1 w2 w3");
  EXPECT_EQ(pieces[0].start_ms, 0u);
  // Inside the segment a piece is bounded by its words, not by the turn: the first ends with word
  // 3 at 1050 although the turn runs to 1100. The outer edges, 0 and 2500, stay those of the
  // segment even though the first word starts at 100 and the last ends at 2050.
  EXPECT_EQ(pieces[0].end_ms, 1050u);
  EXPECT_EQ(pieces[0].speaker_id, 1u);
  EXPECT_EQ(pieces[1].text, "w4 w5 w6 w7");
  EXPECT_EQ(pieces[1].start_ms, 1100u);
  EXPECT_EQ(pieces[1].end_ms, 2500u);
  EXPECT_EQ(pieces[1].speaker_id, 2u);
  for (const Segment& p : pieces) {
    EXPECT_EQ(p.split_group, 4u);
    EXPECT_EQ(p.confidence, 0.5f);
    EXPECT_TRUE(segment_words_match_text(p));
  }
}

TEST(SplitSegmentAtTurns, AbsorbsOneWordAndShortRunsIntoTheLongerNeighbour) {
  const Segment s = worded(0, 3000, every_250ms(0, 12));
  // A single word of speaker 9 inside speaker 1's long turn, and a two-word
  // run of speaker 5 lasting 450 ms … which is long enough to stay.
  const std::vector<SpeakerTurn> one_word{{0, 1000, 1}, {1000, 1250, 9}, {1250, 3000, 1}};
  // Word 4 spans 1000-1200 and its middle, 1100, falls in speaker 9's turn. As a run of one word
  // it goes to speaker 1, which leaves the same speaker on both sides and so a single piece.
  const auto absorbed = split_segment_at_turns(s, one_word, 0);
  ASSERT_EQ(absorbed.size(), 1u);
  EXPECT_EQ(absorbed[0].speaker_id, 1u);
  // A segment that ends up whole gets no group, even though id 0 was offered.
  EXPECT_FALSE(absorbed[0].split_group.has_value());

  const std::vector<SpeakerTurn> two_words{{0, 1000, 1}, {1000, 1500, 5}, {1500, 3000, 1}};
  const auto kept = split_segment_at_turns(s, two_words, 0);
  // Words 4 and 5 run from 1000 to 1450. Because they stay, speaker 1's words before and after
  // them become two separate pieces.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].speaker_id, 5u);
  EXPECT_EQ(kept[1].text, "w4 w5");
}

TEST(SplitSegmentAtTurns, ReachesTurnsWithin300MsOfAWordsMiddle) {
  // The only word's middle is 450. A turn starting 300 ms after it gives
  // the word its speaker; one starting 301 ms after does not, and the
  // segment then takes the speaker it overlaps most.
  const Segment s = worded(0, 500, {{400, 500}});
  // Speaker 5's turn ends 350 ms before the word's middle, too far to claim it, but it overlaps
  // the segment by 100 ms. Speaker 4's turn overlaps nothing, so it can win only through the word.
  EXPECT_EQ(split_segment_at_turns(s, std::vector<SpeakerTurn>{{0, 100, 5}, {751, 900, 4}}, 0)[0].speaker_id, 5u);
  EXPECT_EQ(split_segment_at_turns(s, std::vector<SpeakerTurn>{{0, 100, 5}, {750, 900, 4}}, 0)[0].speaker_id, 4u);
  // A middle exactly at a turn's end is 1 ms from it: level with the next
  // turn, the earlier one in the list wins.
  const Segment t = worded(0, 500, {{200, 300}});
  // The word's middle is 250. A turn's end is exclusive: if 250 counted as inside 0-250, speaker 6
  // would win at distance 0.
  EXPECT_EQ(split_segment_at_turns(t, std::vector<SpeakerTurn>{{251, 400, 7}, {0, 250, 6}}, 0)[0].speaker_id, 7u);
}

TEST(AssignSegmentSpeaker, TakesTheLargestOverlapThenTheNearestTurnThenKeepsTheOld) {
  Segment s;
  s.start_ms = 1000;
  s.end_ms = 2000;
  s.speaker_id = 8;
  // Overlap is summed per speaker, not taken per turn: speaker 1 has 200 + 50 = 250 ms in two
  // turns, speaker 2 has 300 ms in one.
  EXPECT_EQ(
      assign_segment_speaker(s, std::vector<SpeakerTurn>{{0, 1200, 1}, {1200, 1500, 2}, {1600, 1650, 1}})[0].speaker_id,
      2u);
  // Both speakers overlap by 300 ms, and the tie goes to speaker 1, whose turn is listed first.
  EXPECT_EQ(assign_segment_speaker(s, std::vector<SpeakerTurn>{{0, 1300, 1}, {1300, 1600, 2}})[0].speaker_id, 1u);
  // No turn overlaps 1000-2000. Speaker 4 starts 100 ms after the segment and speaker 3 starts 200
  // ms after it, so distance decides and not list order.
  EXPECT_EQ(assign_segment_speaker(s, std::vector<SpeakerTurn>{{2200, 2500, 3}, {2100, 2200, 4}})[0].speaker_id, 4u);
  // A turn 400 ms away is out of reach, so the speaker the segment already had is kept instead of
  // being cleared.
  EXPECT_EQ(assign_segment_speaker(s, std::vector<SpeakerTurn>{{2400, 2500, 3}})[0].speaker_id, 8u);
}

TEST(MergeSplitGroups, RejoinsThePiecesOfASplit) {
  const Segment original = worded(0, 2500, every_250ms(100, 8));
  const auto pieces = split_segment_at_turns(original, std::vector<SpeakerTurn>{{0, 1100, 1}, {1100, 3000, 2}}, 3);
  ASSERT_EQ(pieces.size(), 2u);
  // The later segment has no group, so it must come through beside the rejoined one; that is why
  // two segments are expected.
  std::vector<Segment> track{worded(3000, 3500, {{3000, 3400}})};
  track.insert(track.begin(), pieces.begin(), pieces.end());
  const auto merged = merge_split_groups(track);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].text, original.text);
  EXPECT_EQ(merged[0].words, original.words);
  EXPECT_EQ(merged[0].start_ms, 0u);
  EXPECT_EQ(merged[0].end_ms, 2500u);
  EXPECT_FALSE(merged[0].split_group.has_value());
  // The pieces span 0-1050 and 1100-2500, that is 1050 ms against 1400 ms, so speaker 2 names the
  // whole.
  EXPECT_EQ(merged[0].speaker_id, 2u) << "the longest piece names the speaker";
}

TEST(MergeSplitGroups, OnlyUngroupsPiecesWhoseWordsNoLongerAgree) {
  Segment a = worded(0, 1000, {{0, 400}}, 2);
  Segment b = worded(1000, 2000, {{1000, 1400}}, 2);
  // Only the text changes; the word list still says "w0". Joining the words would lose the edit,
  // so both pieces stay as they are, and the untouched one loses its group too because the group
  // can no longer be rejoined.
  b.text = "edited";
  const auto merged = merge_split_groups({a, b});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_FALSE(merged[0].split_group.has_value());
  EXPECT_EQ(merged[1].text, "edited");
  EXPECT_FALSE(merged[1].split_group.has_value());
}

TEST(RenumberSplitGroups, NumbersGroupsInOrderAndDropsBrokenOnes) {
  SessionTranscript doc;
  // The microphone's groups read 5, 5, 9, 4, none, 4. Group 5 is the one that is both unbroken and
  // confined to a single track, so it survives and becomes 0.
  TrackTranscript mic{TrackKind::Mic,
                      "mic.wav",
                      {worded(0, 1, {{0, 1}}, 5), worded(1, 2, {{1, 2}}, 5), worded(2, 3, {{2, 3}}, 9),
                       worded(3, 4, {{3, 4}}, 4), worded(4, 5, {{4, 5}}), worded(5, 6, {{5, 6}}, 4)}};
  TrackTranscript system{TrackKind::System, "system.wav", {worded(0, 1, {{0, 1}}, 9)}};
  doc.chunks.push_back(ChunkTranscript{0, {mic, system}});
  EXPECT_TRUE(renumber_split_groups(doc));
  const auto& m = doc.chunks[0].tracks[0].segments;
  EXPECT_EQ(m[0].split_group, 0u);
  EXPECT_EQ(m[1].split_group, 0u);
  EXPECT_FALSE(m[2].split_group.has_value()) << "group 9 occurs in two tracks";
  EXPECT_FALSE(m[3].split_group.has_value()) << "group 4 has other segments between its pieces";
  EXPECT_FALSE(m[5].split_group.has_value());
  EXPECT_FALSE(doc.chunks[0].tracks[1].segments[0].split_group.has_value());
  // The return value says whether the document changed. A second run finds the numbering already
  // in order and reports false, so repeated calls settle.
  EXPECT_FALSE(renumber_split_groups(doc));
}

TEST(RenumberSplitGroups, RenumbersFiveAndNineToZeroAndOne) {
  SessionTranscript doc;
  doc.chunks.push_back(ChunkTranscript{
      0, {TrackTranscript{TrackKind::Mic, "mic.wav", {worded(0, 1, {{0, 1}}, 5), worded(1, 2, {{1, 2}}, 9)}}}});
  // Each group here has a single piece and still keeps an id: being alone does not make a group
  // broken. New ids follow the order of appearance and leave no gaps.
  EXPECT_TRUE(renumber_split_groups(doc));
  EXPECT_EQ(doc.chunks[0].tracks[0].segments[0].split_group, 0u);
  EXPECT_EQ(doc.chunks[0].tracks[0].segments[1].split_group, 1u);
}

}  // namespace
}  // namespace tavik::transcript
