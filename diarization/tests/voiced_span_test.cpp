// Voiced span audio (speech kept, pauses shortened, silent or quiet spans
// refused) and span embeddings.

#include "tavik/diarization/voiced_span.h"

#include <gtest/gtest.h>

#include <cmath>

#include "session_fixture.h"
#include "tavik/voiceprints/embedding_encoder.h"

namespace tavik::diarization {
namespace {

using namespace testing;

// A frame of LOUD samples has an RMS of about 0.3, thirty times GATE, so in the tests that use
// both, the outcome rests on how many frames are voiced and not on a close call over level.
constexpr std::int16_t LOUD = 9830;  // 0.3
constexpr float GATE = 0.01f;

// 20 ms frames, voiced (LOUD) or silent: each pair is (voiced, frames).
Pcm voiced_frames(const std::vector<std::pair<bool, std::size_t>>& runs) {
  Pcm out;
  // 320 samples are 20 ms at 16 kHz, so {true, 50} makes 16,000 samples, one second.
  for (const auto& [voiced, frames] : runs) out.insert(out.end(), frames * 320, voiced ? LOUD : std::int16_t{0});
  return out;
}

class VoicedSpanAudio : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const Pcm& samples) const {
    m_session.write_wav(name, samples);
    return m_session.folder() / name;
  }
  FixtureSession m_session{false};
};

TEST_F(VoicedSpanAudio, GivesNothingForASilentSpan) {
  EXPECT_FALSE(voiced_span_audio(write("a.wav", voiced_frames({{false, 50}})), 0, 1000, GATE));
  // The file is voiced throughout, so the refusal comes from the span: it has no length and starts
  // at 1000 ms, just where the 50 frames end.
  EXPECT_FALSE(voiced_span_audio(write("b.wav", voiced_frames({{true, 50}})), 1000, 1000, GATE)) << "past the end";
  EXPECT_FALSE(voiced_span_audio(m_session.folder() / "missing.wav", 0, 1000, GATE));
}

TEST_F(VoicedSpanAudio, NeedsAQuarterOfTheFramesVoiced) {
  // 12 voiced frames of 50 are 24% and refused, while 12 of 48 are exactly 25% and kept. The
  // second file is only 960 ms long, so the share is taken of the frames found and not of the 1000
  // ms asked for, which would again give 24%.
  EXPECT_FALSE(voiced_span_audio(write("a.wav", voiced_frames({{false, 38}, {true, 12}})), 0, 1000, GATE));
  const auto quarter = voiced_span_audio(write("b.wav", voiced_frames({{false, 36}, {true, 12}})), 0, 1000, GATE);
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->samples, voiced_frames({{true, 12}}));
}

TEST_F(VoicedSpanAudio, ShortensLongPausesAndDropsTheEdges) {
  // 15 of the 56 frames are voiced, about 27%, so the span passes the quarter rule and the test
  // can look at the pauses alone.
  const fs::path path = write(
      "a.wav", voiced_frames({{false, 3}, {true, 5}, {false, 25}, {true, 5}, {false, 10}, {true, 5}, {false, 3}}));
  const auto kept = voiced_span_audio(path, 0, 6000, GATE);
  ASSERT_TRUE(kept);
  // The 25-frame pause is cut to 15 frames (300 ms), the 10-frame one stays whole, and the 3
  // silent frames at either end go.
  EXPECT_EQ(kept->samples, voiced_frames({{true, 5}, {false, 15}, {true, 5}, {false, 10}, {true, 5}}));
  // The level is measured over the 40 frames kept, 15 of them voiced: sqrt(15/40) * 0.3 is about
  // 0.18. Over all 56 frames it would be about 0.155.
  EXPECT_FLOAT_EQ(kept->rms, static_cast<float>(std::sqrt(15.0 / 40.0) * LOUD / 32768.0));
}

TEST_F(VoicedSpanAudio, ReadsSixSecondsAtMost) {
  const fs::path path = write("a.wav", steady_tone(TONE_HZ[0], 10000));
  const auto kept = voiced_span_audio(path, 0, 10000, GATE);
  ASSERT_TRUE(kept);
  // Six seconds at 16 kHz are 96,000 samples; the file holds 160,000.
  EXPECT_EQ(kept->samples.size(), 96000u);
}

TEST_F(VoicedSpanAudio, KeepsAFinalPartialFrameWhole) {
  Pcm samples = voiced_frames({{true, 10}});
  // The extra 100 samples are less than a third of a frame. All 3,300 samples must come back,
  // neither cut to 3,200 nor padded to 3,520.
  samples.insert(samples.end(), 100, LOUD);
  const auto kept = voiced_span_audio(write("a.wav", samples), 0, 6000, GATE);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->samples, samples);
}

TEST_F(VoicedSpanAudio, TheGateIsInclusive) {
  // The RMS of a constant signal is its own level, and 328/32768 is exact in a float, so the test
  // can put the gate right on the level and then one float above it.
  const fs::path path = write("a.wav", Pcm(3200, 328));
  const float level = static_cast<float>(328.0 / 32768.0);
  const auto at_gate = voiced_span_audio(path, 0, 200, level);
  ASSERT_TRUE(at_gate);
  EXPECT_EQ(at_gate->rms, level);
  EXPECT_FALSE(voiced_span_audio(path, 0, 200, std::nextafter(level, 1.0f)));
}

TEST_F(VoicedSpanAudio, RefusesFilesItCannotRead) {
  const Pcm samples = voiced_frames({{true, 50}});
  // Read at 48 kHz these samples last a third of a second but are still fully voiced, so only the
  // rate can cause the refusal.
  m_session.write_file("rate.wav", wav_bytes({.rate = 48000}, pcm16_bytes(samples)));
  EXPECT_FALSE(voiced_span_audio(m_session.folder() / "rate.wav", 0, 1000, GATE));
  std::vector<float> floats(samples.size(), 0.3f);
  m_session.write_file("float.wav", wav_bytes({.bits = 32, .format = 3}, float_bytes(floats)));
  EXPECT_FALSE(voiced_span_audio(m_session.folder() / "float.wav", 0, 1000, GATE));
}

class EmbedSpan : public ModelsTest {
 protected:
  fs::path write(const std::string& name, const Pcm& samples) const {
    m_session.write_wav(name, samples);
    return m_session.folder() / name;
  }
  FixtureSession m_session{false};
  voiceprints::EmbeddingModel m_model = load_encoder();
};

TEST_F(EmbedSpan, NeedsHalfASecondOfAudibleAudio) {
  const Pcm tone = steady_tone(TONE_HZ[1], 600);
  const fs::path enough = write("enough.wav", Pcm(tone.begin(), tone.begin() + 8000));
  const fs::path short_file = write("short.wav", Pcm(tone.begin(), tone.begin() + 7999));
  const auto embedding = embed_span(enough, 0, 600, m_model);
  ASSERT_TRUE(embedding);
  EXPECT_EQ(*embedding, voiceprints::encode_embedding(m_model, Pcm(tone.begin(), tone.begin() + 8000)).value());
  EXPECT_FALSE(embed_span(short_file, 0, 600, m_model));
  // A full second is long enough, but 100/32768 is about 0.003, so here the level is what refuses
  // the span.
  EXPECT_FALSE(embed_span(write("quiet.wav", Pcm(16000, 100)), 0, 1000, m_model));
}

TEST_F(EmbedSpan, ReadsTheWholeSpan) {
  // The voice changes at 6000 ms, so an embedding made from the first six seconds alone, the limit
  // of voiced_span_audio, would not equal that of the whole track.
  const Pcm tone = voice_track(10000, {{TONE_HZ[0], 0, 6000}, {TONE_HZ[2], 6000, 10000}});
  const fs::path path = write("a.wav", tone);
  EXPECT_EQ(embed_span(path, 0, 10000, m_model).value(), voiceprints::encode_embedding(m_model, tone).value());
}

TEST_F(EmbedSpan, AModelErrorGivesNothingAndTheNextCallMaySucceed) {
  const fs::path path = write("a.wav", steady_tone(TONE_HZ[0], 2000));
  voiceprints::EmbeddingModel empty_output = load_encoder_variant("out-empty");
  EXPECT_FALSE(embed_span(path, 0, 2000, empty_output));
  // The same file and span work with the regular model, which shows that the failure above came
  // from the model and not from the audio.
  EXPECT_TRUE(embed_span(path, 0, 2000, m_model));
}

}  // namespace
}  // namespace tavik::diarization
