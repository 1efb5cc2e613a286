// Promotion of the live transcript: partners, pooled duplicates, bleed
// measures, the cross-track clean-up with the echo judge's verdicts, and
// the assembled document.

#include "tavik/transcript/live_promotion.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

// Exercises the path from a flat list of live lines, each marked as microphone or system, to a
// document split into chunks. Words are first compared loosely by their beginnings, then lines are
// matched by words and start times, and a judge callback decides which copy of a cross-track
// duplicate goes. The bleed measures use similar word matching but only report a share. Promotion
// assigns the remaining lines to chunks and converts their times to each chunk's own clock. The
// helpers build one-second lines unless an end is given, with 0 standing for no end.
PromoteLine mic(std::uint32_t start, std::string text, std::uint32_t end = 0) {
  return PromoteLine{std::move(text), {}, start, end ? end : start + 1000, PromoteTrack::Mic};
}
PromoteLine sys(std::uint32_t start, std::string text, std::uint32_t end = 0) {
  return PromoteLine{std::move(text), {}, start, end ? end : start + 1000, PromoteTrack::System};
}

// Stands in for the judge with a fixed answer, so a test shows what the clean-up does with a
// verdict and not how the verdict is reached.
EchoJudgeFn always(EchoVerdict verdict) {
  return [verdict](const PromoteLine&, const PromoteLine&) { return verdict; };
}

std::vector<std::string> promoted_texts(const std::vector<PromoteLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back((l.track == PromoteTrack::Mic ? "mic: " : "sys: ") + l.text);
  return out;
}

// The pieces are views into the text passed in, so that text must outlive them; the tests pass
// string literals, which last for the whole program.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto space = text.find(' ');
    out.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// Words shorter than four characters must be equal in full, so "the" and "then" are no partners
// although one begins the other.
TEST(WordsArePartners, ByTheirFirstFourCharacters) {
  EXPECT_TRUE(words_are_partners("meeting", "meets"));
  EXPECT_FALSE(words_are_partners("the", "then"));
  EXPECT_TRUE(words_are_partners("the", "the"));
  // Characters, not bytes: four Cyrillic letters are eight bytes.
  EXPECT_TRUE(words_are_partners("встреча", "встречи"));
  // The words differ in their fourth letter. Their first four bytes, the letters "вс", are the
  // same, so a comparison by bytes would wrongly pair them.
  EXPECT_FALSE(words_are_partners("встреча", "вставка"));
  EXPECT_TRUE(words_are_partners("会議室です", "会議室で"));
}

// The scan never goes back. Looking for "a" runs to the end of the other list, after which the
// five words that are there count as missing too, far over the one allowed. A missing last word
// costs only itself.
TEST(WordsInOrder, AMissedWordExhaustsTheScan) {
  const auto v = split("b c d e f");
  EXPECT_FALSE(words_in_order(split("a b c d e f"), v, 1)) << "a missing first word takes every later one with it";
  EXPECT_TRUE(words_in_order(split("b c d e f g"), v, 1)) << "only the last word is missing";
  EXPECT_TRUE(words_in_order({}, v, 0));
}

// The divisor is the length of the first list: of "a a b" one "a" and the "b" find a partner,
// which gives 2 of 3. An empty first list gives 0 and not a division by zero.
TEST(WordOverlap, EachWordOfTheOtherSideServesOnce) {
  EXPECT_FLOAT_EQ(word_overlap(split("a a b"), split("a b")), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(word_overlap({}, split("a")), 0.0f);
}

// Neither system line holds the whole microphone line, but their four words each cover all eight
// together. The answer is an index into the pooled list, not into the lines: 1 is the line at
// 9000, which is 1000 ms away against 1500 ms for the other.
TEST(FindPooledDuplicate, AnswersWithTheClosestOfThePooledLines) {
  const std::vector<PromoteLine> lines{mic(10000, "we need the budget numbers before friday morning"),
                                       sys(8500, "we need the budget"), sys(9000, "numbers before friday morning")};
  const auto keys = line_keys(lines);
  const std::vector<LineKey> system{keys[1], keys[2]};
  EXPECT_EQ(find_pooled_duplicate(keys[0], system), 1u);
  EXPECT_FLOAT_EQ(pooled_dup_rate(lines), 1.0f);
}

// The verdict picks the side that goes: with No the microphone line is taken for an echo and
// dropped, with Yes the system line is dropped. The extra "today" on the system side does not
// prevent the match.
TEST(DedupLiveFinals, DropsTheMicrophoneCopyUnlessTheJudgeSaysTheUserSpoke) {
  const std::vector<PromoteLine> lines{mic(5000, "Thanks everyone for joining"),
                                       sys(4000, "thanks everyone for joining today")};
  EXPECT_EQ(promoted_texts(dedup_live_finals(lines, always(EchoVerdict::No))),
            std::vector<std::string>{"sys: thanks everyone for joining today"});
  EXPECT_EQ(promoted_texts(dedup_live_finals(lines, always(EchoVerdict::Yes))),
            std::vector<std::string>{"mic: Thanks everyone for joining"});
}

TEST(DedupLiveFinals, KeepsBothCopiesWhenTheJudgeCannotTell) {
  // Dropping the microphone copy on a guess would lose the user's words
  // whenever the system copy was their own voice sent back; the duplicate
  // is settled later by the audio levels of the two tracks.
  const std::vector<PromoteLine> lines{mic(5000, "Thanks everyone for joining"),
                                       sys(4000, "thanks everyone for joining today")};
  EXPECT_EQ(dedup_live_finals(lines, always(EchoVerdict::Undecided)), lines);
}

// A one-word line matches when the same word occurs in the other line, so "okay" is found in "okay
// then" but not in "okey". The two-word "okay fine" is not covered by "okay" alone, and both lines
// stay.
TEST(DedupLiveFinals, MatchesOneWordLinesOnlyByTheIdenticalWord) {
  EXPECT_EQ(dedup_live_finals(std::vector{mic(1000, "okay"), sys(500, "okay then")}, always(EchoVerdict::No)).size(),
            1u);
  EXPECT_EQ(dedup_live_finals(std::vector{mic(1000, "okay"), sys(500, "okey")}, always(EchoVerdict::No)).size(), 2u);
  EXPECT_EQ(dedup_live_finals(std::vector{mic(1000, "okay fine"), sys(500, "okay")}, always(EchoVerdict::No)).size(),
            2u);
}

// The windows are measured from the microphone line's start to the system line's start, and the
// near one includes its limit of 2000 ms.
TEST(DedupLiveFinals, NearAndLateWindows) {
  const std::string text = "the quarterly numbers look strong";
  // 2000 ms after: near, so the microphone copy goes.
  EXPECT_EQ(promoted_texts(dedup_live_finals(std::vector{mic(10000, text), sys(12000, text)}, always(EchoVerdict::No))),
            std::vector<std::string>{"sys: " + text});
  // 2001 ms after: late; only a yes drops anything, and then the system copy.
  EXPECT_EQ(dedup_live_finals(std::vector{mic(10000, text), sys(12001, text)}, always(EchoVerdict::No)).size(), 2u);
  EXPECT_EQ(
      promoted_texts(dedup_live_finals(std::vector{mic(10000, text), sys(12001, text)}, always(EchoVerdict::Yes))),
      std::vector<std::string>{"mic: " + text});
  // 8001 ms after: neither.
  EXPECT_EQ(dedup_live_finals(std::vector{mic(10000, text), sys(18001, text)}, always(EchoVerdict::Yes)).size(), 2u);
}

// The lines differ in the case of the first letter and in the final full stop, neither of which
// may hide the duplicate.
TEST(DedupLiveFinals, RecognisesBleedInNonLatinScripts) {
  const std::vector<PromoteLine> lines{mic(5000, "Бюджет на следующий год утверждён"),
                                       sys(4500, "бюджет на следующий год утверждён.")};
  EXPECT_EQ(promoted_texts(dedup_live_finals(lines, always(EchoVerdict::No))),
            std::vector<std::string>{"sys: бюджет на следующий год утверждён."});
}

TEST(BleedRate, CountsMicrophoneLinesFoundInTheSystemTrack) {
  EXPECT_FLOAT_EQ(bleed_rate(std::vector{sys(0, "only system lines here")}), 0.0f);
  EXPECT_FLOAT_EQ(bleed_rate(std::vector{mic(0, "three words only"), sys(0, "three words only")}), 0.0f);
  EXPECT_FLOAT_EQ(bleed_rate(std::vector{mic(30000, "the numbers look strong"), mic(90000, "something else said here"),
                                         sys(49000, "the numbers"), sys(12000, "look strong")}),
                  0.5f);
}

// No value means that the line cannot be scored, whereas 0.0 means that it was scored and nothing
// was found: the copy at 5000 is 25000 ms away, outside the window of 20000.
TEST(LiveBleedScore, ScoresMicrophoneLinesOfFourWordsOrMore) {
  EXPECT_EQ(live_bleed_score(sys(0, "a system line here"), {}, 20000), std::nullopt);
  EXPECT_EQ(live_bleed_score(mic(0, "three words only"), {}, 20000), std::nullopt);
  EXPECT_EQ(
      live_bleed_score(mic(30000, "the numbers look strong"), std::vector{sys(5000, "the numbers look strong")}, 20000),
      0.0f);
  // The system line at 10000 is exactly 20000 ms away and still counts. "strong" was said on the
  // microphone track and does not, so 3 of 4 words are found.
  EXPECT_EQ(live_bleed_score(mic(30000, "the numbers look strong"),
                             std::vector{sys(10000, "the numbers"), sys(29000, "look"), mic(29500, "strong")}, 20000),
            0.75f);
}

TEST(PromoteLiveTranscriptSegments, PlacesEachLineInItsChunkOnTheChunkClock) {
  std::vector<EchoChunk> chunks(2);
  chunks[0] = EchoChunk{0, 1000, "chunks/0/mic_aec.wav", TrackKind::MicAec, "chunks/0/system.wav", {}, {}, {}, {}};
  chunks[1] = EchoChunk{1, 301000, "chunks/1/mic.wav", TrackKind::Mic, "chunks/1/system.wav", {}, {}, {}, {}};
  PromoteLine early = mic(500, "before the first chunk");
  PromoteLine first = mic(2000, "hello there", 3000);
  // The first word starts before its line and the second ends after it, so that the trimming of
  // word times to the segment can be seen.
  first.words = {Word{"hello", 1500, 2400}, Word{"there", 2500, 3500}};
  const PromoteLine second = sys(302000, "in the second chunk", 302500);
  PromoteLine clipped = mic(301500, "ends before its chunk", 100);
  const auto doc = promote_live_transcript_segments(std::vector{early, first, second, clipped}, chunks, "sess", "live",
                                                    1700000000, always(EchoVerdict::Undecided));
  EXPECT_EQ(doc.provider, "live");
  EXPECT_EQ(doc.model, "live");
  EXPECT_FALSE(doc.provisional);
  ASSERT_EQ(doc.chunks.size(), 2u);
  const auto& c0 = doc.chunks[0];
  ASSERT_EQ(c0.tracks.size(), 2u);
  EXPECT_EQ(c0.tracks[0].track, TrackKind::MicAec);
  EXPECT_EQ(c0.tracks[0].source_wav_relative, "chunks/0/mic_aec.wav");
  // The line at 500 starts before the first chunk's offset of 1000 and belongs to no chunk, so it
  // is left out.
  ASSERT_EQ(c0.tracks[0].segments.size(), 1u);
  const Segment& s = c0.tracks[0].segments[0];
  EXPECT_EQ(s.start_ms, 1000u);
  EXPECT_EQ(s.end_ms, 2000u);
  // Less the offset of 1000 the words run from 500 to 1400 and from 1500 to 2500; trimmed to the
  // segment from 1000 to 2000 they become 1000 to 1400 and 1500 to 2000.
  EXPECT_EQ(s.words, (std::vector<Word>{{"hello", 1000, 1400}, {"there", 1500, 2000}}));
  EXPECT_TRUE(c0.tracks[1].segments.empty());
  const auto& c1 = doc.chunks[1];
  EXPECT_EQ(c1.tracks[0].track, TrackKind::Mic);
  ASSERT_EQ(c1.tracks[0].segments.size(), 1u);
  EXPECT_EQ(c1.tracks[0].segments[0].start_ms, 500u);
  EXPECT_EQ(c1.tracks[0].segments[0].end_ms, 500u) << "an end before the chunk's offset becomes the start";
  ASSERT_EQ(c1.tracks[1].segments.size(), 1u);
  EXPECT_EQ(c1.tracks[1].segments[0].start_ms, 1000u);
}

// No judge is passed here. The microphone line stays although the system track holds the same text
// at the same time.
TEST(PromoteMicOnlyTranscript, KeepsOnlyTheMicrophoneTrack) {
  std::vector<EchoChunk> chunks{EchoChunk{0, 0, "mic.wav", TrackKind::Mic, "system.wav", {}, {}, {}, {}}};
  const auto doc =
      promote_mic_only_transcript(std::vector{mic(0, "hello"), sys(0, "hello")}, chunks, "phone-12", "live", 1);
  ASSERT_EQ(doc.chunks[0].tracks.size(), 1u);
  EXPECT_EQ(doc.chunks[0].tracks[0].track, TrackKind::Mic);
  EXPECT_EQ(doc.chunks[0].tracks[0].segments.size(), 1u);
}

// A chunk without lines still appears with its tracks and keeps its own index, here 3 and not its
// position 0. Without chunks a line has nowhere to go and the document has none.
TEST(PromoteLiveTranscriptSegments, NoLinesGiveEmptyTracksAndNoChunksNone) {
  std::vector<EchoChunk> chunks{EchoChunk{3, 0, "mic.wav", TrackKind::Mic, "system.wav", {}, {}, {}, {}}};
  const auto doc = promote_live_transcript_segments({}, chunks, "s", "live", 0, always(EchoVerdict::Undecided));
  ASSERT_EQ(doc.chunks.size(), 1u);
  EXPECT_EQ(doc.chunks[0].chunk_index, 3u);
  EXPECT_TRUE(doc.chunks[0].tracks[0].segments.empty());
  EXPECT_TRUE(promote_live_transcript_segments(std::vector{mic(0, "x")}, {}, "s", "live", 0, always(EchoVerdict::No))
                  .chunks.empty());
}

}  // namespace
}  // namespace tavik::transcript
