// The generated Whisper model hears the test meetings' voices: each remote
// voice of a test meeting carries a steady quiet tone of its own under its
// words, and a window in which one sounds reads that voice's own words.
// Turns of different voices thus read differently, as speech does, and a
// voice's words stay put while its window grows, so consecutive live
// decodes agree on them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "generated_model.h"
#include "tavik/providers_local/whisper_model.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"

namespace tavik::providers_local {
namespace {

using providers_local_testing::spoken;
using testing::generated_model;

const char* const LINE = "From the remote office we share the numbers of the last quarter.";
// The meetings lay each voice's tone about 16 dB below full scale.
constexpr double TONE_PEAK = 0.15;
// The tones of the three voices the meeting fixtures use.
constexpr double VOICE_TONES_HZ[] = {250.0, 600.0, 1300.0};

std::vector<float> with_tone(std::vector<float> samples, double hz) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] +=
        static_cast<float>(TONE_PEAK * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return samples;
}

// The words of one live decode of `samples`, in order.
std::vector<std::string> live_words(const std::vector<float>& samples) {
  auto model = load_whisper_model(generated_model(), 1, std::nullopt, "en");
  EXPECT_TRUE(model.has_value()) << model.error();
  if (!model) return {};
  const auto entries = (*model)->run_segments(samples, {});
  EXPECT_TRUE(entries.has_value()) << entries.error();
  std::vector<std::string> words;
  if (entries) {
    for (const auto& entry : *entries) words.push_back(entry.text);
  }
  return words;
}

TEST(GeneratedVoices, EachVoiceReadsWordsOfItsOwnAndSpeechWithoutOneReadsTheScript) {
  const std::vector<float> speech = spoken(LINE, 3000);
  const std::vector<std::string> plain = live_words(speech);
  ASSERT_GE(plain.size(), 4u);
  std::vector<std::vector<std::string>> voices;
  for (const double hz : VOICE_TONES_HZ) {
    voices.push_back(live_words(with_tone(speech, hz)));
    ASSERT_EQ(voices.back().size(), plain.size()) << hz << " Hz: the script's timing, in other words";
  }
  // Every voice's first word differs from every other's and from the
  // script's: no two turns of different voices read alike.
  for (std::size_t a = 0; a < voices.size(); ++a) {
    EXPECT_NE(voices[a].front(), plain.front()) << VOICE_TONES_HZ[a] << " Hz";
    for (std::size_t b = a + 1; b < voices.size(); ++b) {
      EXPECT_NE(voices[a].front(), voices[b].front()) << VOICE_TONES_HZ[a] << " and " << VOICE_TONES_HZ[b] << " Hz";
    }
  }
  // Whoever speaks without a tone reads the script.
  for (const char* voice : {"en-gb+f3", "en-us+m7"}) {
    EXPECT_EQ(live_words(spoken(LINE, 3000, voice)), plain) << voice;
  }
}

TEST(GeneratedVoices, AVoicesWordsStayWhileItsWindowGrows) {
  for (const double hz : VOICE_TONES_HZ) {
    const std::vector<float> turn = with_tone(spoken(LINE, 4500), hz);
    const std::vector<std::string> longest = live_words(turn);
    for (const std::size_t ms : {1500u, 3000u}) {
      const std::vector<float> window(turn.begin(), turn.begin() + static_cast<std::ptrdiff_t>(ms * 16));
      std::vector<std::string> words = live_words(window);
      ASSERT_GE(words.size(), 2u) << hz << " Hz, " << ms << " ms";
      // The window's last word may be cut short by its end.
      words.pop_back();
      ASSERT_LE(words.size(), longest.size()) << hz << " Hz, " << ms << " ms";
      EXPECT_EQ(words,
                std::vector<std::string>(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(words.size())))
          << hz << " Hz, " << ms << " ms";
    }
  }
}

}  // namespace
}  // namespace tavik::providers_local
