// Cross-track dedup: repeated lead-ins, snapping to speech, backchannels,
// and the quiet copy of speech heard on both tracks, on tones of known
// level and on espeak-ng speech with its bleed and echo.

#include "tavik/transcript/cross_track_dedup.h"

#include <gtest/gtest.h>

#include "segment_fixture.h"
#include "speech_fixture.h"

namespace tavik::transcript {
namespace {

// At this rate 16 samples make one millisecond, so a time in ms times RATE / 1000 gives a sample
// index.
constexpr std::uint32_t RATE = 16000;

using test::said;

// Reduces segments to their texts, so one comparison checks which segments stayed and in what
// order, whatever happened to their bounds.
std::vector<std::string> texts(const std::vector<Segment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.text);
  return out;
}

// "On the budget," still matches "on the budget": case and the comma do not count. The segment is
// shortened, not removed, so dropped stays 0.
TEST(TrimRepeatedLeadIn, RemovesTheRepeatedTailOfTheSegmentBefore) {
  std::uint64_t dropped = 0;
  const auto out = trim_repeated_lead_in(
      {said(0, 2000, "so we agreed on the budget"), said(2100, 4000, "On the budget, then we left early")}, 500,
      dropped);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].text, "then we left early");
  // The start moves in proportion to the words cut: 3 of 7 words over a span of 1900 ms is 814 ms
  // in whole numbers, so 2100 becomes 2914.
  EXPECT_EQ(out[1].start_ms, 2100u + 3u * 1900u / 7u);
  EXPECT_EQ(dropped, 0u);
}

// The second segment vanishes whole, and the third must then be compared with the first, not with
// the one just dropped. It starts 400 ms after the first ends, still inside the 500 ms window, and
// loses all five repeated words.
TEST(TrimRepeatedLeadIn, AfterAWholeRepeatTheLastKeptSegmentStaysThePartner) {
  std::uint64_t dropped = 0;
  const auto out = trim_repeated_lead_in({said(0, 2000, "we agreed on the budget"), said(2100, 2300, "on the budget"),
                                          said(2400, 4000, "we agreed on the budget again")},
                                         500, dropped);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"we agreed on the budget", "again"}));
  EXPECT_EQ(dropped, 1u);
}

struct LeadInCase {
  const char* name;
  // The segment before ends at 2000, so 2100 leaves a gap of 100 ms and 2500 leaves exactly the
  // 500 ms limit.
  std::uint32_t second_start;
  std::string second_text;
  std::vector<std::string> expected;
  // Counts segments removed whole; one that merely loses its first words adds nothing.
  std::uint64_t dropped;
};

class TrimRepeatedLeadInCases : public ::testing::TestWithParam<LeadInCase> {};

// The third segment is a control. It opens with the same three words as the tail of the first, but
// starts 4100 ms after that one ends, so it must survive even when the second segment is dropped
// and the first becomes its partner again.
TEST_P(TrimRepeatedLeadInCases, AsTheRuleSays) {
  std::uint64_t dropped = 0;
  const auto out = trim_repeated_lead_in(
      {said(0, 2000, "we agreed on the budget"), said(GetParam().second_start, 6000, GetParam().second_text),
       said(6100, 7000, "on the budget we moved on")},
      500, dropped);
  EXPECT_EQ(texts(out), GetParam().expected);
  EXPECT_EQ(dropped, GetParam().dropped);
}

// Two shared words are too few to cut, three are enough, and one stray word ahead of the repeat
// ("Yes") is cut along with it. A gap equal to the window already counts as too far. The Cyrillic
// text shares no word with the segment before and passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimRepeatedLeadInCases,
    ::testing::Values(
        LeadInCase{"two_words_stay",
                   2100,
                   "the budget is fine",
                   {"we agreed on the budget", "the budget is fine", "on the budget we moved on"},
                   0},
        LeadInCase{"extra_word_goes_with_it",
                   2100,
                   "Yes on the budget we voted",
                   {"we agreed on the budget", "we voted", "on the budget we moved on"},
                   0},
        LeadInCase{"whole_repeat", 2100, "on the budget.", {"we agreed on the budget", "on the budget we moved on"}, 1},
        LeadInCase{"exactly_the_window_after",
                   2500,
                   "on the budget again",
                   {"we agreed on the budget", "on the budget again", "on the budget we moved on"},
                   0},
        LeadInCase{"cyrillic_repeat",
                   2100,
                   "Бюджет утверждён всеми",
                   {"we agreed on the budget", "Бюджет утверждён всеми", "on the budget we moved on"},
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// Sound runs from 300 to 400 ms and from 500 to 600 ms. The snapped segment spans both tones,
// since the 100 ms pause does not split it, and keeps 120 ms of margin on each side: 300 - 120 =
// 180 and 600 + 120 = 720.
TEST(SnapSegmentsToSpeech, MovesBoundsOntoTheLoudFramesAndCountsChanges) {
  WavAudio audio{std::vector<std::int16_t>(RATE * 3, 0), RATE};
  test::place(audio.samples, RATE, 300, test::tone(RATE, 100, -10.0));
  test::place(audio.samples, RATE, 500, test::tone(RATE, 100, -12.0));
  Segment s = said(0, 1000, "a b");
  // The outer words reach past the sound on both sides, so snapping has to move their outer bounds
  // too, or they would stick out of their segment.
  s.words = {Word{"a", 0, 400}, Word{"b", 450, 1000}};
  std::uint64_t trimmed = 0;
  const auto out =
      snap_segments_to_speech({s, said(1000, 2000, "silence"), said(5000, 6000, "past the end")}, audio, trimmed);
  EXPECT_EQ(out[0].start_ms, 180u);
  EXPECT_EQ(out[0].end_ms, 720u);
  // The inner bounds 400 and 450 already lie inside 180 to 720 and stay as they were.
  EXPECT_EQ(out[0].words, (std::vector<Word>{{"a", 180, 400}, {"b", 450, 720}}));
  // With no loud frame in its span a segment has nothing to snap to and keeps its bounds. The same
  // holds for the next one, which lies past the end of the 3 s of audio.
  EXPECT_EQ(out[1].start_ms, 1000u);
  EXPECT_EQ(out[2].start_ms, 5000u);
  // Counts changed segments, not moved bounds: one segment had both ends moved and still adds 1.
  EXPECT_EQ(trimmed, 1u);
}

// A chunk of 10 s per track with tones where the segments lie.
class DedupTones : public ::testing::Test {
 protected:
  // Each span is start ms, end ms and level in dB. A call writes the whole track file anew, so a
  // second call for the same track replaces its earlier tones.
  void tones(const std::string& track, const std::vector<std::tuple<std::uint32_t, std::uint32_t, double>>& spans) {
    std::vector<std::int16_t> samples(RATE * 10, 0);
    for (const auto& [from, to, level] : spans) test::place(samples, RATE, from, test::tone(RATE, to - from, level));
    test::write_bytes(m_dir / ("c0/" + track + ".wav"), test::wav_file_bytes(1, 1, RATE, 16, test::i16_bytes(samples)));
  }
  // Fills the session fields and the chunk index with values unlike the defaults, so a test can
  // see whether dedup carries them over. The WAV paths are relative to m_dir and match the files
  // that tones() writes.
  SessionTranscript doc(std::vector<Segment> mic, std::vector<Segment> system) const {
    SessionTranscript t;
    t.session_id = "s";
    t.provider = "whisper";
    t.model = "m";
    t.provisional = true;
    t.edited_at_unix_seconds = 5;
    t.chunks.push_back(ChunkTranscript{7,
                                       {TrackTranscript{TrackKind::MicAec, "c0/mic.wav", std::move(mic)},
                                        TrackTranscript{TrackKind::System, "c0/system.wav", std::move(system)}}});
    return t;
  }
  // Throws on an error, which fails the test before an empty result is read. A test that expects
  // the error has to call dedup_tracks itself.
  DedupOutcome run(const SessionTranscript& t) {
    auto outcome = dedup_tracks(t, m_dir.path(), DedupConfig{});
    if (!outcome) throw std::runtime_error(outcome.error().to_string());
    return std::move(*outcome);
  }
  // Googletest builds a new fixture for each test, so files written by one test are not there for
  // the next.
  tavik::testing::TempDir m_dir;
};

// Both pairs say the same words at the same time, and the system copy is at -20 dB in each. The
// microphone copy at -40 goes, while the one at -30 is loud enough to stay although it is the
// quieter of the two.
TEST_F(DedupTones, TheQuietCopyOfSharedSpeechGoesAndLoudCopiesStay) {
  tones("mic", {{1000, 3000, -40.0}, {5000, 7000, -30.0}});
  tones("system", {{1000, 3000, -20.0}, {5000, 7000, -20.0}});
  const auto outcome = run(doc({said(1000, 3000, "the budget is approved"), said(5000, 7000, "we meet on friday")},
                               {said(1000, 3000, "The budget is approved."), said(5000, 7000, "We meet on Friday.")}));
  const auto& chunk = outcome.transcript.chunks[0];
  EXPECT_EQ(texts(chunk.tracks[0].segments), std::vector<std::string>{"we meet on friday"});
  EXPECT_EQ(texts(chunk.tracks[1].segments),
            (std::vector<std::string>{"The budget is approved.", "We meet on Friday."}));
  EXPECT_EQ(outcome.segments_dropped, 1u);
  EXPECT_EQ(outcome.segments_kept, 3u);
  EXPECT_EQ(outcome.transcript.session_id, "s");
  EXPECT_TRUE(outcome.transcript.provisional);
  EXPECT_EQ(outcome.transcript.edited_at_unix_seconds, 5);
  EXPECT_EQ(outcome.transcript.chunks[0].chunk_index, 7u);
  EXPECT_EQ(outcome.config, DedupConfig{});
}

// Here both copies are quiet, yet one of them must remain or the sentence would be lost from the
// transcript.
TEST_F(DedupTones, APairOfQuietCopiesKeepsTheLouderOne) {
  tones("mic", {{1000, 3000, -40.0}, {5000, 7000, -50.0}, {8000, 9000, -45.0}});
  tones("system", {{1000, 3000, -50.0}, {5000, 7000, -40.0}, {8000, 9000, -45.0}});
  const auto outcome = run(doc({said(1000, 3000, "first shared line"), said(5000, 7000, "second shared line"),
                                said(8000, 9000, "third shared line")},
                               {said(1000, 3000, "first shared line"), said(5000, 7000, "second shared line"),
                                said(8000, 9000, "third shared line")}));
  const auto& chunk = outcome.transcript.chunks[0];
  EXPECT_EQ(texts(chunk.tracks[0].segments), std::vector<std::string>{"first shared line"});
  EXPECT_EQ(texts(chunk.tracks[1].segments), (std::vector<std::string>{"second shared line", "third shared line"}))
      << "on equal levels the system copy stays";
}

// A gap of exactly 500 ms still counts as overlap and 501 ms does not. The tones fill their
// segments from end to end, so silence at the edges cannot blur that 1 ms step.
TEST_F(DedupTones, OverlapIsTestedWithAHalfSecondTolerance) {
  tones("mic", {{3000, 4000, -40.0}});
  tones("system", {{1000, 2500, -20.0}});
  // The system segment ends 500 ms before the microphone one starts.
  auto within = run(doc({said(3000, 4000, "shared words here")}, {said(1000, 2500, "shared words here")}));
  EXPECT_TRUE(within.transcript.chunks[0].tracks[0].segments.empty());
  // The system file is rewritten so that its sound ends with the shortened segment.
  tones("system", {{1000, 2499, -20.0}});
  auto outside = run(doc({said(3000, 4000, "shared words here")}, {said(1000, 2499, "shared words here")}));
  EXPECT_EQ(outside.transcript.chunks[0].tracks[0].segments.size(), 1u);
}

// Backchannels go even at -20 dB and without a partner on the other track, while the remark at -50
// stays because nothing on the system track repeats it. A track that loses its last segment
// remains in the chunk, empty.
TEST_F(DedupTones, DropsBackchannelsAndKeepsUnmatchedQuietSpeech) {
  tones("mic", {{1000, 2000, -50.0}, {3000, 4000, -20.0}});
  tones("system", {{5000, 6000, -20.0}});
  const auto outcome = run(doc({said(1000, 2000, "a quiet remark of mine"), said(3000, 4000, "Mm-hmm, yeah.")},
                               {said(5000, 6000, "Okay.")}));
  EXPECT_EQ(texts(outcome.transcript.chunks[0].tracks[0].segments), std::vector<std::string>{"a quiet remark of mine"});
  EXPECT_TRUE(outcome.transcript.chunks[0].tracks[1].segments.empty());
  EXPECT_EQ(outcome.segments_dropped, 2u);
}

// No WAV file is written here, so any attempt to read audio would fail the call. The first chunk
// has an empty system track and the second has a single track; "yeah" and "okay" therefore stay,
// and all three segments count as kept.
TEST_F(DedupTones, ChunksWithoutTwoSpokenTracksPassThroughWithoutReadingAudio) {
  SessionTranscript t = doc({said(0, 1000, "yeah")}, {});
  t.chunks.push_back(ChunkTranscript{
      8, {TrackTranscript{TrackKind::System, "missing.wav", {said(0, 1000, "okay"), said(1, 2, "b")}}}});
  const auto outcome = run(t);
  EXPECT_EQ(outcome.transcript.chunks, t.chunks);
  EXPECT_EQ(outcome.segments_kept, 3u);
  EXPECT_EQ(outcome.segments_dropped, 0u);
}

// Both tracks hold a segment, so both files are needed, but only the microphone one exists.
TEST_F(DedupTones, AnUnreadableWavFailsTheWholeCallNamingTheFile) {
  tones("mic", {{0, 1000, -20.0}});
  const auto outcome = dedup_tracks(doc({said(0, 1000, "a")}, {said(0, 1000, "b")}), m_dir.path(), DedupConfig{});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().path, m_dir / "c0/system.wav");
}

TEST(DedupSpeech, KeepsEachSpokenSentenceOnceUnderItsSpeaker) {
  // The far side says one sentence, the user another. The microphone also
  // hears the far side through the loudspeakers 21 ms later, much quieter;
  // the system output carries the user's voice back 600 ms later, quieter.
  const std::string far_text = "The quarterly budget was approved by the board yesterday.";
  const std::string my_text = "I will send the updated numbers to everyone tomorrow morning.";
  const auto& far = test::espeak_speech(far_text);
  const auto& mine = test::espeak_speech(my_text);
  const auto ms = [](std::size_t samples) { return static_cast<std::uint32_t>(samples * 1000 / RATE); };
  const std::uint32_t far_at = 1000;
  const std::uint32_t my_at = far_at + ms(far.size()) + 2000;
  // The last 2 s leave room for the copy that ends 600 ms after the user's sentence.
  const std::uint32_t total = my_at + ms(mine.size()) + 2000;

  // The product is computed in 32 bits, so total has to stay below about 268 s.
  std::vector<std::int16_t> mic(RATE * total / 1000, 0);
  std::vector<std::int16_t> system(mic.size(), 0);
  test::place(system, RATE, far_at, far);
  // The delay comes from the position, hence 0 in the copy itself; a gain of 0.03 is about 30 dB
  // down.
  test::place(mic, RATE, far_at + 21, test::delayed_copy(far, 0, 0.03));
  test::place(mic, RATE, my_at, mine);
  test::place(system, RATE, my_at + 600, test::delayed_copy(mine, 0, 0.03));
  tavik::testing::TempDir dir;
  test::write_bytes(dir / "c0/mic_aec.wav", test::wav_file_bytes(1, 1, RATE, 16, test::i16_bytes(mic)));
  test::write_bytes(dir / "c0/system.wav", test::wav_file_bytes(1, 1, RATE, 16, test::i16_bytes(system)));

  // What each track's recogniser heard, with loose bounds.
  SessionTranscript t;
  // The system track's version of the user's sentence lacks the last word, so the match has to
  // accept texts that are close but not equal.
  t.chunks.push_back(
      ChunkTranscript{0,
                      {TrackTranscript{TrackKind::MicAec,
                                       "c0/mic_aec.wav",
                                       {said(far_at, far_at + ms(far.size()) + 400, far_text),
                                        said(my_at - 300, my_at + ms(mine.size()) + 300, my_text)}},
                       TrackTranscript{TrackKind::System,
                                       "c0/system.wav",
                                       {said(far_at - 200, far_at + ms(far.size()) + 200, far_text),
                                        said(my_at + 500, my_at + ms(mine.size()) + 900,
                                             "I will send the updated numbers to everyone tomorrow.")}}}});
  const auto outcome = dedup_tracks(t, dir.path(), DedupConfig{});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  const auto& chunk = outcome->transcript.chunks[0];
  EXPECT_EQ(texts(chunk.tracks[0].segments), std::vector<std::string>{my_text});
  EXPECT_EQ(texts(chunk.tracks[1].segments), std::vector<std::string>{far_text});
  // Both kept segments were narrowed onto their speech.
  EXPECT_NEAR(chunk.tracks[0].segments[0].start_ms, my_at, 150);
  // The recogniser's start was 200 ms early here and 300 ms early on the microphone, so bounds
  // left as they were would miss the 150 ms tolerance.
  EXPECT_NEAR(chunk.tracks[1].segments[0].start_ms, far_at, 150);
  EXPECT_EQ(outcome->segments_dropped, 2u);
}

}  // namespace
}  // namespace tavik::transcript
