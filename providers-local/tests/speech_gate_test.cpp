// The speech gate of a live decode: which windows are worth decoding, from
// the window's own record of what its last decode heard and left open.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "streaming/live_decode_step.h"
#include "streaming/speech_window.h"

namespace tavik::providers_local::streaming {
namespace {

using Words = std::vector<TimedWord>;

std::vector<float> voiced(std::int64_t ms) {
  std::vector<float> out(static_cast<std::size_t>(ms) * 16);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.2f * std::sin(0.2f * static_cast<float>(i));
  return out;
}

// A quiet room: just under the gate.
std::vector<float> hush(std::int64_t ms) {
  std::vector<float> out(static_cast<std::size_t>(ms) * 16);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i % 2 == 0 ? 1.0f : -1.0f) * SPEECH_GATE * 0.99f;
  return out;
}

void add(SpeechWindow& window, const std::vector<float>& samples) {
  window.samples.insert(window.samples.end(), samples.begin(), samples.end());
}

// One second of speech, "so we" in it, then a second of quiet, decoded
// twice to the same words: settled, and the window cut after "we".
SpeechWindow settled_turn() {
  SpeechWindow window(30'000);
  add(window, voiced(1000));
  add(window, hush(1000));
  const Words words{{"so", 100, 400}, {"we", 500, 900}};
  live_speech_window(window, words);
  live_speech_window(window, words);
  return window;
}

struct GateCase {
  std::string name;
  std::function<SpeechWindow()> window;
  SpeechGate expected;
};

class SpeechGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(SpeechGateTest, DecidesFromWhatTheLastDecodeHeardAndLeftOpen) {
  const SpeechWindow window = GetParam().window();
  EXPECT_EQ(speech_gate(window), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SpeechGateTest,
    ::testing::Values(
        GateCase{"quiet_never_decoded",
                 [] {
                   SpeechWindow window(30'000);
                   add(window, hush(5000));
                   return window;
                 },
                 SpeechGate::NoSpeech},
        GateCase{"one_sample_at_the_gate",
                 [] {
                   SpeechWindow window(30'000);
                   add(window, hush(2000));
                   window.samples[12'345] = -SPEECH_GATE;
                   return window;
                 },
                 SpeechGate::Decode},
        GateCase{"speech_never_decoded",
                 [] {
                   SpeechWindow window(30'000);
                   add(window, voiced(1500));
                   return window;
                 },
                 SpeechGate::Decode},
        GateCase{"settled_and_silent_since", [] { return settled_turn(); }, SpeechGate::NothingNew},
        GateCase{"settled_and_longer_silent",
                 [] {
                   SpeechWindow window = settled_turn();
                   add(window, hush(10'000));
                   return window;
                 },
                 SpeechGate::NothingNew},
        GateCase{"settled_then_one_new_sample_at_the_gate",
                 [] {
                   SpeechWindow window = settled_turn();
                   add(window, hush(3000));
                   window.samples.back() = SPEECH_GATE;
                   return window;
                 },
                 SpeechGate::Decode},
        GateCase{"settled_then_speaking_again",
                 [] {
                   SpeechWindow window = settled_turn();
                   add(window, hush(3000));
                   add(window, voiced(200));
                   return window;
                 },
                 SpeechGate::Decode},
        // Heard once: its words still wait for the decode that agrees.
        GateCase{"open_words_over_speech",
                 [] {
                   SpeechWindow window(30'000);
                   add(window, voiced(1000));
                   add(window, hush(1000));
                   live_speech_window(window, Words{{"so", 100, 400}, {"we", 500, 900}});
                   add(window, hush(1000));
                   return window;
                 },
                 SpeechGate::Decode},
        // An open word the recogniser wrote half a second and more from
        // any speech.
        GateCase{"open_word_over_silence_only",
                 [] {
                   SpeechWindow window = settled_turn();
                   add(window, hush(3000));
                   const std::int64_t at = window.offset_ms + window.duration_ms() - 1000;
                   live_speech_window(window, Words{{"hm", at - window.offset_ms, at - window.offset_ms + 300}});
                   return window;
                 },
                 SpeechGate::NothingNew},
        GateCase{"open_word_near_speech",
                 [] {
                   SpeechWindow window(30'000);
                   add(window, voiced(1000));
                   add(window, hush(3000));
                   // Its last sample of speech at 1000 ms, the word from 1400.
                   live_speech_window(window, Words{{"so", 100, 400}});
                   live_speech_window(window, Words{{"so", 100, 400}, {"then", 1400, 1700}});
                   return window;
                 },
                 SpeechGate::Decode}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

// The window keeps its record of what was heard in step with its cuts.
TEST(SpeechGate, WhatWasHeardMovesWithTheWindowsCuts) {
  SpeechWindow window = settled_turn();
  EXPECT_EQ(window.offset_ms, 900) << "full agreement cuts at the last word";
  EXPECT_EQ(window.heard_samples, window.samples.size());
  EXPECT_TRUE(window.open_words.empty());
  add(window, hush(500));
  const std::size_t heard = window.heard_samples;
  ASSERT_TRUE(trim_front(window, 300));
  EXPECT_EQ(window.heard_samples, heard - 300 * 16);
  ASSERT_TRUE(trim_front(window, 100'000));
  EXPECT_EQ(window.heard_samples, 0u);
}

// A window its decodes pass over (no new speech, only words over silence
// open) can still outgrow its cap; the cut keeps it within, and the open
// words it passes become final rather than going with the audio, though
// the cut that settled the words before left no hypothesis behind.
TEST(SpeechGate, OpenWordsAQuietCutPassesBecomeFinal) {
  SpeechWindow window(4000);
  add(window, voiced(1000));
  add(window, hush(2000));
  live_speech_window(window, Words{{"so", 100, 400}});
  const auto [finals, interims] = live_speech_window(window, Words{{"so", 100, 400}, {"hm", 2000, 2400}});
  ASSERT_EQ(finals.size(), 1u);
  ASSERT_EQ(interims.size(), 1u);
  ASSERT_TRUE(window.prev_words.empty()) << "the commit cut the window";
  ASSERT_EQ(speech_gate(window), SpeechGate::NothingNew);

  const auto forced = append_to_window(window, hush(4000));
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].text, "hm");
  EXPECT_EQ(forced[0].start_ms, 2000);
  EXPECT_LE(window.duration_ms(), window.cap_ms);
  EXPECT_TRUE(window.open_words.empty());
}

}  // namespace
}  // namespace tavik::providers_local::streaming
