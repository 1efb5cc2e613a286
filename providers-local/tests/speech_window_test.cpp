/*
 * Feeds hand-written decodes to a SpeechWindow and checks which words become final, which stay
 * interim and where the audio is cut. Words agreed by two successive decodes are committed, and a
 * cut moves offset_ms forward, clears prev_words and leaves a tail of the words just finalised.
 * The next commit compares its head with that tail so that repeated words are dropped. A window
 * past its cap is cut even without agreement, by the decode, by cut_quiet_window or while
 * appending. Decodes arrive in window time, and finals leave in stream time, which is window time
 * plus offset_ms.
 */
#include "streaming/speech_window.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::providers_local::streaming {
namespace {

// Sixteen samples make one millisecond, so 3000 ms gives 48,000 samples.
std::vector<float> tone(std::int64_t ms, float amplitude) {
  std::vector<float> out(static_cast<std::size_t>(ms) * 16);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = amplitude * std::sin(0.2f * static_cast<float>(i));
  return out;
}

// Fills the samples directly instead of through append_to_window, so a test can start with a
// window already past its cap, such as 31,000 ms against 30,000.
SpeechWindow window_of(std::int64_t ms, std::int64_t cap_ms = 30'000) {
  SpeechWindow window(cap_ms);
  window.samples = tone(ms, 0.2f);
  return window;
}

std::vector<std::string> word_texts(const std::vector<TimedWord>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.text);
  return out;
}

using Words = std::vector<TimedWord>;

// There is no earlier decode to agree with, so nothing can be final; the words are kept in
// prev_words for the next decode to be compared with.
TEST(SpeechWindow, TheFirstDecodeIsAllInterim) {
  SpeechWindow window = window_of(3000);
  const auto [finals, interims] = live_speech_window(window, Words{{"so", 0, 300}, {"we", 400, 700}});
  EXPECT_TRUE(finals.empty());
  EXPECT_EQ(word_texts(interims), (std::vector<std::string>{"so", "we"}));
  EXPECT_EQ(window.duration_ms(), 3000);
  EXPECT_EQ(window.prev_words.size(), 2u);
}

// Two decodes agree on four words ending at 2400 ms and differ from the
// fifth on; the fifth started after 2400 ms in the previous decode.
struct AgreementCase {
  std::int64_t fifth_start_ms;
  std::int64_t expected_cut_ms;
};

class AgreedWordsCut : public ::testing::TestWithParam<AgreementCase> {};

// The cut lies 150 ms before the earlier of the last agreed word's end and the fifth word's start.
// With the fifth word at 2500 the end at 2400 comes first and the cut is 2250; with it at 2300 the
// cut is 2150, so the start of the still open word keeps its audio.
TEST_P(AgreedWordsCut, FinalisesTheAgreedWordsAndCutsBeforeTheirEnd) {
  SpeechWindow window = window_of(4000);
  const Words agreed{{"we", 0, 500}, {"agreed", 600, 1000}, {"on", 1100, 1800}, {"this", 1900, 2400}};
  Words previous = agreed;
  previous.push_back({"plan", 2450, 3000});
  Words next = agreed;
  next.push_back({"planning", GetParam().fifth_start_ms, 3200});
  live_speech_window(window, previous);

  const auto [finals, interims] = live_speech_window(window, next);
  EXPECT_EQ(word_texts(finals), (std::vector<std::string>{"we", "agreed", "on", "this"}));
  EXPECT_EQ(word_texts(interims), (std::vector<std::string>{"planning"}));
  EXPECT_EQ(window.offset_ms, GetParam().expected_cut_ms);
  EXPECT_EQ(window.duration_ms(), 4000 - GetParam().expected_cut_ms);
  EXPECT_TRUE(window.prev_words.empty()) << "a cut restarts agreement";
  // The count of committed words refers to the hypothesis of the uncut window, so it goes back to
  // zero together with prev_words.
  EXPECT_EQ(window.committed, 0u);
  ASSERT_TRUE(window.tail.has_value());
  EXPECT_EQ(window.tail->size(), 4u);
  EXPECT_EQ(window.tail_min_match, 1u);
  // The tail applies to finals that start within 300 ms after the cut, in stream time.
  EXPECT_EQ(window.tail_deadline_ms, GetParam().expected_cut_ms + 300);
  EXPECT_EQ(window.cap_cuts, 0u) << "agreement, not the cap, cut it";
}

INSTANTIATE_TEST_SUITE_P(FifthWordStart, AgreedWordsCut,
                         ::testing::Values(AgreementCase{2500, 2250}, AgreementCase{2300, 2150}));

// With no open word after the agreement, the cut falls exactly at the end of "works", 1600 ms,
// rather than at 1450. The minimum match is then 3, the number of agreed words, where a cut with
// the margin expects 1.
TEST(SpeechWindow, FullAgreementCutsAtTheLastWordWithoutMargin) {
  SpeechWindow window = window_of(4000);
  const Words all{{"yes", 0, 400}, {"that", 500, 900}, {"works", 1000, 1600}};
  live_speech_window(window, all);
  const auto [finals, interims] = live_speech_window(window, all);
  EXPECT_EQ(finals.size(), 3u);
  EXPECT_TRUE(interims.empty());
  EXPECT_EQ(window.offset_ms, 1600);
  EXPECT_EQ(window.tail_min_match, 3u);
}

TEST(SpeechWindow, WordsAlreadyFinalAreNotSentAgain) {
  SpeechWindow window = window_of(8000);
  window.cap_ms = 30'000;
  // Agreement without a cut: the agreed word ends past the window.
  live_speech_window(window, Words{{"a", 0, 1000}, {"b", 1100, 8000}, {"c", 8000, 8000}});
  // Agrees with the decode before on "a" and "b" and differs at the third word, so two words are
  // committed while the audio stays whole.
  live_speech_window(window, Words{{"a", 0, 1000}, {"b", 1100, 8000}, {"d", 8000, 8000}});
  EXPECT_EQ(window.committed, 2u);
  EXPECT_EQ(window.offset_ms, 0);
  // All three words now agree, but the first two are already counted in committed, so "d" alone is
  // returned as final.
  const auto [finals, interims] =
      live_speech_window(window, Words{{"a", 0, 1000}, {"b", 1100, 8000}, {"d", 8000, 8000}});
  EXPECT_EQ(word_texts(finals), (std::vector<std::string>{"d"}));
}

// Half the cap is kept: 31,000 - 15,000 puts the cut at 16,000. "words" ends at 15,900 and becomes
// final although no decode confirmed it; "later" starts after the cut and stays interim.
TEST(SpeechWindow, AnOverlongWindowWithoutAgreementIsCutAtHalfTheCap) {
  SpeechWindow window = window_of(31'000);
  // prev_stream_words holds stream times and prev_words window times; they are equal here because
  // offset_ms is still 0.
  window.prev_stream_words = Words{{"old", 500, 900}};
  window.prev_words = Words{{"old", 500, 900}};
  const Words next{{"new", 1000, 5000}, {"words", 15'000, 15'900}, {"later", 20'000, 21'000}};
  const auto [finals, interims] = live_speech_window(window, next);
  EXPECT_EQ(window.offset_ms, 16'000);
  EXPECT_EQ(word_texts(finals), (std::vector<std::string>{"new", "words"}));
  EXPECT_EQ(word_texts(interims), (std::vector<std::string>{"later"}));
  EXPECT_EQ(window.tail_min_match, 1u);
}

TEST(SpeechWindow, AnOverlongWindowIsCutWhereBothDecodesAgree) {
  SpeechWindow window = window_of(31'000);
  window.offset_ms = 5000;  // stream time = window time + 5000
  // In window time "anchor" runs from 4000 to 5000, so both decodes end it at 5000 even though
  // their starts differ by 50 ms. prev_words is not set, so the match has to come from this
  // stream-time record.
  window.prev_stream_words = Words{{"first", 6000, 7000}, {"anchor", 9000, 10'000}, {"next", 10'500, 11'000}};
  const Words next{{"first!", 1000, 2100}, {"anchor", 4050, 5000}, {"after", 5600, 6000}};
  const auto [finals, interims] = live_speech_window(window, next);
  EXPECT_EQ(word_texts(finals), (std::vector<std::string>{"first!", "anchor"}));
  EXPECT_EQ(word_texts(interims), (std::vector<std::string>{"after"}));
  // The previous decode's next word ("next", window time 5500) starts after
  // the anchor ends, so the cut lies 150 ms before the anchor's end.
  EXPECT_EQ(window.offset_ms, 5000 + 4850);
  EXPECT_EQ(finals.front().start_ms, 6000) << "finals are in stream time";
}

// The lower bound follows from the cap: an anchor ending at 1150 is cut at 1000, which leaves
// exactly 30,000 ms, and an earlier one would leave too much. The upper bound is the half-cap cut
// itself. "late" ends 1 ms beyond it, so the fallback cut applies, and the word is not final there
// either because it ends after the cut.
TEST(SpeechWindow, AnAnchorOutsideTheBoundsIsIgnored) {
  SpeechWindow window = window_of(31'000);
  // Anchor bounds: 1150 .. 16000; "late" ends at 16001 in both decodes.
  window.prev_stream_words = Words{{"late", 15'000, 16'001}};
  const auto [finals, interims] = live_speech_window(window, Words{{"late", 15'000, 16'001}});
  EXPECT_TRUE(finals.empty());
  EXPECT_EQ(window.offset_ms, 16'000);
}

// A cut of 0 reports false and leaves the hypothesis alone. A cut of 5000 on a 1000 ms window
// removes what there is, and the offset advances by the 1000 ms removed, not by the 5000 asked
// for, so stream time stays right.
TEST(TrimFront, ClampsToTheWindow) {
  SpeechWindow window = window_of(1000);
  window.prev_words = Words{{"x", 0, 10}};
  window.committed = 1;
  EXPECT_FALSE(trim_front(window, 0));
  EXPECT_EQ(window.committed, 1u);
  EXPECT_EQ(window.duration_ms(), 1000);
  EXPECT_TRUE(trim_front(window, 5000));
  EXPECT_TRUE(window.samples.empty());
  EXPECT_EQ(window.offset_ms, 1000);
  EXPECT_TRUE(window.prev_words.empty());
  EXPECT_EQ(window.committed, 0u);
}

// New finals that repeat the tail of the last cut are dropped depending on
// how much speech leads the new window and how many tail words were speech.
struct RepeatCase {
  // Length of the tone at the window's start; 2000 ms of zeros follow it.
  std::int64_t lead_ms;
  bool first_tail_word_speech;
  bool second_tail_word_speech;
  bool dropped;
};

class RepeatedHead : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedHead, IsDroppedOnlyWhenTheLeadingSpeechAllowsIt) {
  const RepeatCase c = GetParam();
  SpeechWindow window(30'000);
  window.samples = tone(c.lead_ms, 0.2f);
  const auto rest = std::vector<float>(16 * 2000, 0.0f);
  window.samples.insert(window.samples.end(), rest.begin(), rest.end());
  window.offset_ms = 10'000;
  // The finals begin with "Hello", not "earlier", so the match is between the end of the tail and
  // the head of the finals. Tail entries are lower case without punctuation, and "Hello" and
  // "world." still match them.
  window.tail = std::vector<TailEntry>{
      {"earlier", true}, {"hello", c.first_tail_word_speech}, {"world", c.second_tail_word_speech}};
  window.tail_deadline_ms = 10'300;
  window.tail_min_match = 1;
  // Lies between the tone's peak of 0.2 and the zeros, so the lead counts as speech and the rest
  // does not.
  window.tail_gate = 0.01f;
  Words finals{{"Hello", 10'050, 10'200}, {"world.", 10'200, 10'400}, {"again", 10'500, 10'900}};
  drop_repeated_head(window, finals);
  const std::vector<std::string> kept =
      c.dropped ? std::vector<std::string>{"again"} : std::vector<std::string>{"Hello", "world.", "again"};
  EXPECT_EQ(word_texts(finals), kept);
  EXPECT_FALSE(window.tail.has_value()) << "the tail is used once";
}

// The more of the repeated tail words were speech, the more leading speech is needed to drop them.
// Two such words are dropped with 400 ms of lead but kept with 200; one is dropped with 200 but
// kept with 0; with none, no lead is needed.
INSTANTIATE_TEST_SUITE_P(LeadingSpeech, RepeatedHead,
                         ::testing::Values(RepeatCase{400, true, true, true}, RepeatCase{200, true, true, false},
                                           RepeatCase{200, false, true, true}, RepeatCase{0, false, true, false},
                                           RepeatCase{0, false, false, true}));

// The word starts exactly at the deadline of 300, which is already too late to count as a repeat.
// The tail is used up all the same.
TEST(RepeatedHead, FinalsAfterTheDeadlineKeepTheirWords) {
  SpeechWindow window = window_of(1000);
  window.tail = std::vector<TailEntry>{{"hello", false}};
  window.tail_deadline_ms = 300;
  window.tail_min_match = 1;
  Words finals{{"hello", 300, 500}};
  drop_repeated_head(window, finals);
  EXPECT_EQ(finals.size(), 1u);
  EXPECT_FALSE(window.tail.has_value());
}

// A commit without finals has nothing to compare, so the tail waits for the next one that has
// some.
TEST(RepeatedHead, AnEmptyCommitKeepsTheTail) {
  SpeechWindow window = window_of(1000);
  window.tail = std::vector<TailEntry>{{"hello", false}};
  Words finals;
  drop_repeated_head(window, finals);
  EXPECT_TRUE(window.tail.has_value());
}

// "half" covers 50 ms of speech and 50 ms of silence and still counts as speech. "gone" has no
// length and lies past the last frame, and is marked as not speech. Of 15 words the last 12 are
// kept, so the first entry is "3".
TEST(TailEntries, MarkWordsCoveringMostlySpeechFrames) {
  // Frames 0..9 speech, 10..19 silence (20 ms each).
  std::vector<bool> frames(20, false);
  for (int i = 0; i < 10; ++i) frames[static_cast<std::size_t>(i)] = true;
  const auto entries = tail_entries(
      Words{{"Loud,", 1000, 1100}, {"half", 1150, 1250}, {"quiet", 1300, 1400}, {"gone", 2000, 2000}}, frames, 1000);
  EXPECT_EQ(entries, (std::vector<TailEntry>{{"loud", true}, {"half", true}, {"quiet", false}, {"gone", false}}));
  Words many;
  for (int i = 0; i < 15; ++i) many.push_back({std::to_string(i), 0, 10});
  EXPECT_EQ(tail_entries(many, frames, 0).size(), 12u);
  EXPECT_EQ(tail_entries(many, frames, 0).front().text, "3");
}

// Without any decode (a backlog taken at once), appending alone never lets
// the window grow past one and a half caps.
TEST(AppendToWindow, AloneKeepsTheWindowWithinOneAndAHalfCaps) {
  // The loop appends 45,000 frames of 20 ms, 900,000 ms in all. One and a half caps are 45,000 ms,
  // and the final sum shows that cuts move audio time into offset_ms without losing any.
  SpeechWindow window(30'000);
  const std::vector<float> frame(320, 0.0005f);  // 20 ms below the speech gate
  std::size_t largest = 0;
  for (int i = 0; i < 60 * 60 * 50 / 4; ++i) {  // a quarter of an hour
    EXPECT_TRUE(append_to_window(window, frame).empty());
    largest = std::max(largest, window.samples.size());
  }
  EXPECT_LE(largest, 45'000u * 16);
  EXPECT_EQ(window.offset_ms + window.duration_ms(), 15 * 60 * 1000);
}

// A quiet window past its cap is cut where a forced cut without agreement
// would cut it, and the last decode's open words before the cut are final.
TEST(AppendToWindow, AQuietWindowPastItsCapIsCutAndOpenWordsBecomeFinal) {
  SpeechWindow window(30'000);
  window.samples = tone(29'000, 0.2f);
  live_speech_window(window, Words{{"before", 1000, 1500}, {"the", 1600, 1800}, {"pause", 28'000, 28'900}});
  EXPECT_TRUE(append_to_window(window, std::vector<float>(16 * 2000, 0.0f)).empty());
  EXPECT_EQ(window.duration_ms(), 31'000) << "appending leaves the cut to the decode";
  EXPECT_EQ(window.cap_cuts, 0u);
  // The cut lies at 16,000. "before" and "the" end ahead of it and are returned, since their audio
  // is gone for later decodes; "pause" starts at 28,000 and stays open.
  const auto forced = cut_quiet_window(window);
  EXPECT_EQ(word_texts(forced), (std::vector<std::string>{"before", "the"}));
  EXPECT_EQ(window.cap_cuts, 1u);
  EXPECT_EQ(window.offset_ms, 31'000 - 15'000);
  EXPECT_EQ(window.duration_ms(), 15'000);
  ASSERT_TRUE(window.tail.has_value());
  EXPECT_TRUE(cut_quiet_window(window).empty()) << "within its cap nothing is cut";
  EXPECT_EQ(window.cap_cuts, 1u);
}

// Speech that carries the window past its cap reaches the decode, whose
// forced cut finds the word both decodes agree on and cuts there instead
// of at half the cap.
TEST(AppendToWindow, AWindowPastItsCapReachesTheForcedCutAtAnAgreementAnchor) {
  // "hi" against "high" stops word-by-word agreement at the first word, so the ordinary commit
  // finds nothing. "hello" has the same text and times in both decodes and serves as the anchor;
  // the words up to it become final as the newer decode spells them. Cutting at 3500 - 150 = 3350
  // leaves 27,650 ms, within the cap.
  SpeechWindow window(30'000);
  window.samples = tone(29'000, 0.2f);
  const auto [first_finals, first_interims] = live_speech_window(
      window, Words{{"hi", 500, 900}, {"hello", 3000, 3500}, {"there", 4000, 4400}, {"gamma", 28'000, 28'800}});
  EXPECT_TRUE(first_finals.empty());
  EXPECT_TRUE(append_to_window(window, tone(2000, 0.2f)).empty());
  ASSERT_EQ(window.duration_ms(), 31'000);
  const auto [finals, interims] =
      live_speech_window(window, Words{{"high", 500, 900},
                                       {"hello", 3000, 3500},
                                       {"their", 4000, 4400},
                                       {"gammas", 28'000, 28'800},
                                       {"delta", 30'000, 30'800}});
  EXPECT_EQ(word_texts(finals), (std::vector<std::string>{"high", "hello"}));
  EXPECT_EQ(word_texts(interims), (std::vector<std::string>{"their", "gammas", "delta"}));
  // 150 ms before the anchor's end, not at 31 s minus half the cap.
  EXPECT_EQ(window.offset_ms, 3350);
  EXPECT_EQ(window.cap_cuts, 1u) << "the cap forced this cut, at the anchor";
}

}  // namespace
}  // namespace tavik::providers_local::streaming
