/*
 * Checks the helpers around a Whisper decode on hand-made tokens, samples and settings, so no
 * model is loaded. The first half follows text on its way out: noise tags are told from speech,
 * pieces are joined into timed words, and segment bounds are pulled onto the voiced audio. The
 * second half covers what goes in: the prompt, thresholds from the environment, the parameter
 * struct, the live encoder's context and the thread count. The threshold tests change the process
 * environment, which their fixture clears after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tavik/providers_local/whisper_model.h"
#include "whisper/segment_text.h"
#include "whisper/whisper_params.h"

namespace tavik::providers_local::whisper_text {
namespace {

TEST(IsNonSpeechText, DropsTagsAndTextWithoutLettersOrNumbers) {
  struct Case {
    const char* text;
    bool non_speech;
  };
  // The pairs mark the boundaries: "(yes" opens a bracket that never closes, so it is speech, and
  // a lone digit is enough to keep a text. "(laughs) we agreed (pause)" begins and ends with
  // brackets just as "(laughs) (pause)" does, so looking at the first and last character alone
  // would drop real words.
  const Case cases[] = {
      {"[BLANK_AUDIO]", true},
      {"(music)", true},
      {"*laughs*", true},
      {"...", true},
      {"  ", true},
      {"♪ ♪", true},
      {"(yes", false},
      {"4", false},
      {"Привет", false},
      {"会议", false},
      {" hello ", false},
      // A tag counts only when it is the whole text.
      {"(laughs) we agreed (pause)", false},
      {"[inaudible] next item [noise]", false},
      {"*laughs* okay *pause*", false},
      {"(laughs) (pause)", true},  // tags only
      {"[music] ♪", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_non_speech_text(c.text), c.non_speech) << c.text;
}

TEST(CleanSegmentText, DropsControlAndReplacementCharacters) {
  // U+0001, U+0085 (two bytes in UTF-8) and U+FFFD vanish without leaving a space behind, so "wor"
  // and "ld" close up to "world" while the real space after "Hello" stays.
  EXPECT_EQ(clean_segment_text("\t Hello\x01 wor\xC2\x85ld\xEF\xBF\xBD \n"), "Hello world");
  EXPECT_EQ(clean_segment_text("\u3000caf\u00E9\u3000"), "caf\u00E9") << "ideographic spaces trim";
  EXPECT_EQ(clean_segment_text("\x7F\xEF\xBF\xBD"), "");
}

TEST(GroupTokenWords, JoinsPiecesUntilTheNextSpace) {
  // A leading space opens a new word and is not part of its text. The word takes its start from
  // its first piece and its end from its last: 100 from " Hel" and 300 from "lo".
  const auto words = group_token_words({{" Hel", 100, 200}, {"lo", 200, 300}, {" world", 300, 500}}, 0, 1000);
  EXPECT_EQ(words, (std::vector<TokenWord>{{"Hello", 100, 300}, {"world", 300, 500}}));
}

TEST(GroupTokenWords, RebuildsACharacterSplitAcrossTokens) {
  // C3 and A9 are the two UTF-8 bytes of é, and neither is valid alone. The bytes therefore have
  // to be joined before they are decoded; decoding token by token would lose the character.
  const auto words = group_token_words({{" caf", 0, 100}, {"\xC3", 100, 150}, {"\xA9", 150, 200}}, 0, 1000);
  EXPECT_EQ(words, (std::vector<TokenWord>{{"caf\xC3\xA9", 0, 200}}));
  // A byte sequence that stays broken decodes lossily and is cleaned away.
  EXPECT_EQ(group_token_words({{" ok", 0, 10}, {" \xC3", 10, 20}}, 0, 100), (std::vector<TokenWord>{{"ok", 0, 10}}));
}

TEST(GroupTokenWords, StartsNeverGoBackAndStayInsideTheSegment) {
  // The segment runs from 100 to 1000. "a" is raised from 50 to 100; "b" at 10 to 20 collapses to
  // 100, the start before it and not the end at 900, so words may overlap; "c" lies past the
  // segment and collapses to 1000.
  const auto words = group_token_words({{" a", 50, 900}, {" b", 10, 20}, {" c", 2000, 3000}}, 100, 1000);
  EXPECT_EQ(words, (std::vector<TokenWord>{{"a", 100, 900}, {"b", 100, 100}, {"c", 1000, 1000}}));
}

// Builds 16 kHz audio, 16 samples to the millisecond, that is silent except between from_ms and
// to_ms. With 4000, 1000 and 2200, samples 16000 to 35199 of 64000 alternate between plus and
// minus 0.05. to_ms must not exceed total_ms, or the loop writes past the vector.
std::vector<float> silent_then_voiced(std::size_t total_ms, std::size_t from_ms, std::size_t to_ms) {
  std::vector<float> samples(total_ms * 16, 0.0f);
  for (std::size_t i = from_ms * 16; i < to_ms * 16; ++i) samples[i] = (i % 2 == 0) ? 0.05f : -0.05f;
  return samples;
}

transcript::Segment segment(std::uint32_t start, std::uint32_t end, std::vector<transcript::Word> words = {}) {
  transcript::Segment s;
  s.start_ms = start;
  s.end_ms = end;
  s.text = "x";
  s.words = std::move(words);
  return s;
}

TEST(VoicedSpan, IsTheVoicedPartOfTheSpanOrNone) {
  const auto audio = silent_then_voiced(4000, 1000, 2200);
  // The result counts from the start of the audio, not of the span. The next case asks for 1500 to
  // 9000 of 4000 ms: the start falls inside the voice and stays, and the end past the audio is
  // accepted.
  EXPECT_EQ(voiced_span(audio, 0, 3000), (std::optional<std::pair<std::uint64_t, std::uint64_t>>({1000, 2200})));
  EXPECT_EQ(voiced_span(audio, 1500, 9000), (std::optional<std::pair<std::uint64_t, std::uint64_t>>({1500, 2200})));
  EXPECT_EQ(voiced_span(audio, 2500, 3500), std::nullopt) << "silence only";
  EXPECT_EQ(voiced_span(audio, 3000, 3000), std::nullopt) << "an empty span";
}

TEST(TrimToVoiced, MovesTheBoundsOntoTheVoicedAudio) {
  // Words follow their segment's new bounds of 1000 to 2200: "a" loses its silent first second,
  // and "b" is cut from 2900 to 2200.
  std::vector<transcript::Segment> segments{segment(0, 3000, {{"a", 0, 1500}, {"b", 2100, 2900}})};
  trim_to_voiced(segments, silent_then_voiced(4000, 1000, 2200));
  EXPECT_EQ(segments[0].start_ms, 1000u);
  EXPECT_EQ(segments[0].end_ms, 2200u);
  EXPECT_EQ(segments[0].words[0], (transcript::Word{"a", 1000, 1500}));
  EXPECT_EQ(segments[0].words[1], (transcript::Word{"b", 2100, 2200}));
}

TEST(TrimToVoiced, LeavesSilentSegmentsAndEndsPastTheAudioAlone) {
  std::vector<transcript::Segment> silent{segment(0, 3000)};
  // With nothing voiced there is no span to move to, so the segment keeps its times instead of
  // collapsing.
  trim_to_voiced(silent, std::vector<float>(4000 * 16, 0.0f));
  EXPECT_EQ(silent[0].start_ms, 0u);
  EXPECT_EQ(silent[0].end_ms, 3000u);

  // Voiced until the end: the end stops at the audio's length.
  std::vector<transcript::Segment> past{segment(500, 9000)};
  trim_to_voiced(past, silent_then_voiced(2000, 0, 2000));
  EXPECT_EQ(past[0].start_ms, 500u);
  EXPECT_EQ(past[0].end_ms, 2000u);

  std::vector<transcript::Segment> beyond{segment(5000, 6000)};
  trim_to_voiced(beyond, silent_then_voiced(2000, 0, 2000));
  EXPECT_EQ(beyond[0].start_ms, 5000u);
}

}  // namespace
}  // namespace tavik::providers_local::whisper_text

namespace tavik::providers_local {
namespace {

TEST(SetInitialPrompt, KeepsEightHundredCharactersAndDropsBlankPrompts) {
  EXPECT_EQ(set_initial_prompt(std::nullopt), std::nullopt);
  EXPECT_EQ(set_initial_prompt("   \t"), std::nullopt);
  // The explicit length keeps the zero byte in the string. It becomes a space, since a C string
  // would end there and lose the rest of the prompt.
  EXPECT_EQ(set_initial_prompt(std::string("a\0b", 3)), "a b");
  std::string long_prompt;
  for (int i = 0; i < 1000; ++i) long_prompt += "é";
  const auto cut = set_initial_prompt(long_prompt);
  ASSERT_TRUE(cut.has_value());
  // The limit counts characters, not bytes, so the cut never lands inside an é.
  EXPECT_EQ(cut->size(), 1600u) << "800 characters of two bytes each";
  EXPECT_EQ(set_initial_prompt(" spaced "), " spaced ") << "not trimmed";
}

TEST(MeetingContextPrompt, JoinsTheHints) {
  EXPECT_EQ(meeting_context_prompt({}), std::nullopt);
  EXPECT_EQ(meeting_context_prompt({"Budget", "Q3 plan"}), "Meeting context \u2014 Budget, Q3 plan.");
}

// Environment variables belong to the whole process, so an override left set would reach later
// tests. TearDown also runs when an assertion ends the test early.
class ThresholdEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("TAVIK_WHISPER_ENTROPY_THOLD");
    ::unsetenv("TAVIK_WHISPER_TEMP_INC");
    ::unsetenv("TAVIK_WHISPER_LOGPROB_THOLD");
  }
};

TEST_F(ThresholdEnvironment, OverridesParseOnEveryCallOrKeepTheDefault) {
  struct Case {
    const char* value;
    float expected;
  };
  // A number must fill the whole value: "2.4x" falls back to 3.2 rather than being read as 2.4.
  // Negative numbers are accepted.
  for (const Case c : {Case{"2.4", 2.4f}, Case{"abc", 3.2f}, Case{"\xFF\xFE", 3.2f}, Case{"2.4x", 3.2f}, Case{"", 3.2f},
                       Case{"-1.5", -1.5f}}) {
    ::setenv("TAVIK_WHISPER_ENTROPY_THOLD", c.value, 1);
    EXPECT_FLOAT_EQ(whisper_thresholds_from_env().entropy_thold, c.expected) << c.value;
  }
  ::unsetenv("TAVIK_WHISPER_ENTROPY_THOLD");
  const WhisperThresholds defaults = whisper_thresholds_from_env();
  EXPECT_FLOAT_EQ(defaults.entropy_thold, 3.2f);
  EXPECT_FLOAT_EQ(defaults.temperature_inc, 0.2f);
  EXPECT_FLOAT_EQ(defaults.logprob_thold, -1.0f);
  ::setenv("TAVIK_WHISPER_TEMP_INC", "0.4", 1);
  ::setenv("TAVIK_WHISPER_LOGPROB_THOLD", "-0.5", 1);
  // The parameters pick up the overrides without being handed any thresholds, so the variables
  // reach a real decode.
  const auto params = whisper_full_params_for(3, std::nullopt, std::nullopt);
  EXPECT_FLOAT_EQ(params.temperature_inc, 0.4f);
  EXPECT_FLOAT_EQ(params.logprob_thold, -0.5f);
}

TEST(WhisperFullParams, SetTheDecodingAsConfigured) {
  // The parameter struct holds plain char pointers, so these strings are named locals that outlive
  // the checks reading them.
  const std::optional<std::string> language = "de";
  const std::optional<std::string> prompt = "Meeting context \u2014 Budget.";
  const auto params = whisper_full_params_for(4, language, prompt);
  EXPECT_EQ(params.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(params.greedy.best_of, 1);
  EXPECT_EQ(params.n_threads, 4);
  EXPECT_TRUE(params.no_context);
  EXPECT_TRUE(params.token_timestamps);
  EXPECT_FALSE(params.no_timestamps);
  EXPECT_TRUE(params.suppress_blank);
  EXPECT_TRUE(params.suppress_nst);
  EXPECT_FALSE(params.translate);
  EXPECT_FLOAT_EQ(params.temperature, 0.0f);
  EXPECT_FLOAT_EQ(params.no_speech_thold, 0.6f);
  EXPECT_STREQ(params.language, "de");
  EXPECT_STREQ(params.initial_prompt, prompt->c_str());

  const auto detected = whisper_full_params_for(1, std::nullopt, std::nullopt);
  EXPECT_EQ(detected.language, nullptr);
  EXPECT_EQ(detected.initial_prompt, nullptr);
  // As a C string this would end at the zero byte and pass for the language "e".
  const std::optional<std::string> broken = std::string("e\0n", 3);
  EXPECT_EQ(whisper_full_params_for(1, broken, std::nullopt).language, nullptr) << "detected instead";
  EXPECT_EQ(params.audio_ctx, 0) << "a batch decode keeps the model's full context";
}

TEST(LiveAudioContext, CoversTheWindowAndHalfASecondWithinTheModel) {
  struct Case {
    std::size_t samples;
    int model_ctx;
    int expected;
  };
  // One position is 320 samples, and half a second adds 25. 19,201 samples round up to 61
  // positions, giving 86; 480,000 would give 1525 and are capped at the model's 1500.
  const Case cases[] = {
      {19'200, 1500, 60 + 25},    // 1.2 s: 60 positions of 20 ms
      {19'201, 1500, 61 + 25},    // a started position counts whole
      {80'000, 1500, 250 + 25},   // 5 s
      {480'000, 1500, 1500},      // 30 s: never past the model
      {0, 1500, 25},              //
      {16'000, 0, 0},             // no context to size: whisper.cpp's own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_audio_context(c.samples, c.model_ctx), c.expected) << c.samples << " samples";
  }
}

TEST(DecodeThreads, NeverMoreThanTheProcessorsTheProcessMayUse) {
  struct Case {
    int wanted;
    std::optional<unsigned> allowed;
    int expected;
  };
  // The wanted count is held between one and eight, then to the allowed processors. An allowed
  // count of zero is treated like an unknown one, so it does not lower the four threads wanted.
  const Case cases[] = {
      {6, 2u, 2},            // six configured, the process confined to two processors
      {2, 2u, 2},            //
      {1, 15u, 1},           //
      {12, 15u, 8},          // never past eight
      {0, 4u, 1},            // at least one
      {4, std::nullopt, 4},  // the mask unknown: as configured
      {4, 0u, 4},            //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_threads(c.wanted, c.allowed), c.expected)
        << c.wanted << " wanted, " << (c.allowed ? std::to_string(*c.allowed) : "unknown") << " allowed";
  }
}

}  // namespace
}  // namespace tavik::providers_local
