// Speaker embeddings through generated encoders whose output is a known
// function of the audio (per-band variance of the features through a fixed
// matrix), with every output shape the model may give, and the voices
// encoder that tells the end-to-end tests' voices apart.

#include "tavik/voiceprints/embedding_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "model_sessions.h"
#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/match_threshold.h"
#include "test_models.h"

namespace tavik::voiceprints {
namespace {

using testing::load_encoder;
using testing::pulsed_voice;
using testing::to_pcm16;
using testing::TONE_HZ;

std::vector<std::int16_t> voice_pcm(double hz, std::size_t ms, std::size_t skip_ms = 0) {
  const std::vector<float> audio = pulsed_voice(hz, ms + skip_ms);
  return to_pcm16(std::span<const float>(audio).subspan(testing::samples_of_ms(skip_ms)));
}

float norm(const std::vector<float>& v) { return std::sqrt(dot_product(v, v)); }

TEST(EncodeEmbedding, GivesAUnitVectorThatDependsOnTheAudioAlone) {
  EmbeddingModel model = load_encoder("out-1x256");
  const auto pcm = voice_pcm(TONE_HZ[0], 3000);
  const auto first = encode_embedding(model, pcm);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->size(), EMBEDDING_DIM);
  EXPECT_NEAR(norm(*first), 1.0f, 1e-5f);
  const auto again = encode_embedding(model, pcm);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  const auto same_voice = encode_embedding(model, voice_pcm(TONE_HZ[0], 3000, 1000));
  const auto other_voice = encode_embedding(model, voice_pcm(TONE_HZ[1], 3000));
  ASSERT_TRUE(same_voice);
  ASSERT_TRUE(other_voice);
  EXPECT_GT(dot_product(*first, *same_voice), 0.99f);
  EXPECT_LT(dot_product(*first, *other_voice), dot_product(*first, *same_voice) - 0.05f);
}

TEST(EncodeEmbedding, OneFrameIsEnoughAndAZeroOutputStaysZero) {
  EmbeddingModel model = load_encoder("out-1x256");
  // One feature row normalises to zeros, so the model's output is all zero.
  const auto one_frame = encode_embedding(model, voice_pcm(TONE_HZ[2], 25));
  ASSERT_TRUE(one_frame) << one_frame.error().to_string();
  EXPECT_EQ(*one_frame, std::vector<float>(EMBEDDING_DIM, 0.0f));
}

struct FailureCase {
  std::string name;
  std::string variant;
  std::size_t samples;
  VoiceprintError::Kind kind;
  std::string text;  // the display form; empty: only the kind is checked
};

class EncodeFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EncodeFailures, AreTheEnginesErrors) {
  EmbeddingModel model = load_encoder(GetParam().variant);
  const std::vector<std::int16_t> pcm = voice_pcm(TONE_HZ[0], 1000);
  const auto result = encode_embedding(model, std::span<const std::int16_t>(pcm).first(GetParam().samples));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), GetParam().kind);
  if (!GetParam().text.empty()) {
    EXPECT_EQ(result.error().to_string(), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EncodeEmbedding, EncodeFailures,
    ::testing::Values(
        FailureCase{"EmptyInput", "out-1x256", 0, VoiceprintError::Kind::Decode, "decode: encode_pcm: empty input"},
        FailureCase{"TooShortForAFrame", "out-1x256", 399, VoiceprintError::Kind::Decode,
                    "decode: encode_pcm: too little audio to form a frame"},
        FailureCase{"ThreeHundredValues", "out-1x300", 16000, VoiceprintError::Kind::Decode,
                    "decode: unexpected output len 300 (expected multiple of 256)"},
        FailureCase{"NoValues", "out-empty", 16000, VoiceprintError::Kind::Decode,
                    "decode: unexpected output len 0 (expected multiple of 256)"},
        FailureCase{"NoOutput", "no-output", 16000, VoiceprintError::Kind::Decode, "decode: no output tensor"},
        FailureCase{"IntegerOutput", "out-i64", 16000, VoiceprintError::Kind::Runtime,
                    "onnxruntime: the first output holds i64 values, not f32"}),
    [](const auto& info) { return info.param.name; });

TEST(EncodeEmbedding, AFlatOutputAndABatchOfOneAgree) {
  EmbeddingModel batch = load_encoder("out-1x256");
  EmbeddingModel flat = load_encoder("out-256");
  const auto pcm = voice_pcm(TONE_HZ[1], 2000);
  const auto a = encode_embedding(batch, pcm);
  const auto b = encode_embedding(flat, pcm);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*a, *b);
}

TEST(EncodeEmbedding, SeveralBlocksAreAveragedThenNormalised) {
  // The 512-value model gives v and v reversed: the result is the direction
  // of v + reverse(v).
  EmbeddingModel single = load_encoder("out-1x256");
  EmbeddingModel twice = load_encoder("out-1x512");
  const auto pcm = voice_pcm(TONE_HZ[2], 2000);
  const auto v = encode_embedding(single, pcm);
  const auto averaged = encode_embedding(twice, pcm);
  ASSERT_TRUE(v);
  ASSERT_TRUE(averaged) << averaged.error().to_string();
  Embedding expected(EMBEDDING_DIM);
  for (std::size_t i = 0; i < EMBEDDING_DIM; ++i) expected[i] = (*v)[i] + (*v)[EMBEDDING_DIM - 1 - i];
  expected = unit_normalize(std::move(expected));
  for (std::size_t i = 0; i < EMBEDDING_DIM; ++i) EXPECT_NEAR((*averaged)[i], expected[i], 1e-5f) << i;
  EXPECT_NEAR(norm(*averaged), 1.0f, 1e-5f);
}

TEST(EncodeEmbedding, FloatSamplesAreScaledAndTruncatedToSixteenBits) {
  EmbeddingModel model = load_encoder("out-1x256");
  const std::vector<float> audio = pulsed_voice(TONE_HZ[0], 2000, 0.7f);
  std::vector<float> clipped = audio;
  clipped[100] = 3.0f;
  clipped[101] = -3.0f;
  std::vector<std::int16_t> pcm;
  for (const float s : clipped) pcm.push_back(static_cast<std::int16_t>(std::clamp(s * 32768.0f, -32768.0f, 32767.0f)));
  const auto from_float = encode_embedding_f32(model, clipped);
  const auto from_pcm = encode_embedding(model, pcm);
  ASSERT_TRUE(from_float);
  ASSERT_TRUE(from_pcm);
  EXPECT_EQ(*from_float, *from_pcm);
  EXPECT_EQ(encode_embedding_f32(model, {}).error().to_string(), "decode: encode_pcm: empty input");
}

// Speech-like sound: harmonics of `f0` up to 4 kHz in syllables of uneven
// length with silences between, so every band's level keeps moving; with a
// steady tone of `tone_hz` under it when asked.
std::vector<std::int16_t> syllables(double f0, std::size_t seed, double tone_hz = 0.0) {
  std::vector<float> out(testing::samples_of_ms(4000), 0.0f);
  std::size_t at = 0;
  for (std::size_t k = 0; at < out.size(); ++k) {
    const std::size_t on = testing::samples_of_ms(120 + (seed * 37 + k * 53) % 160);
    const std::size_t off = testing::samples_of_ms(60 + (seed * 29 + k * 41) % 120);
    for (std::size_t i = at; i < std::min(out.size(), at + on); ++i) {
      float value = 0.0f;
      for (double hz = f0; hz < 4000.0; hz += f0) {
        value += static_cast<float>(0.5 * f0 / hz * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
      }
      out[i] = 0.25f * value;
    }
    at += on + off;
  }
  if (tone_hz > 0.0) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] += 0.15f * static_cast<float>(std::sin(2.0 * std::numbers::pi * tone_hz * static_cast<double>(i) / 16000.0));
    }
  }
  for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
  return to_pcm16(out);
}

// The voices encoder of the end-to-end meetings: a voice is known by the steady
// tone under it, whatever is said over it; a voice without a tone is neither.
TEST(VoicesEncoder, TellsVoicesApartByTheirSteadyTone) {
  auto loaded = load_embedding_model_from(testing::voiceprint_models() / "voices" / "model.onnx", 1);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  const auto embed = [&](const std::vector<std::int16_t>& pcm) {
    auto embedding = encode_embedding(*loaded, pcm);
    EXPECT_TRUE(embedding) << embedding.error().to_string();
    return embedding ? *embedding : std::vector<float>(EMBEDDING_DIM, 0.0f);
  };
  const auto low = embed(syllables(140.0, 1, TONE_HZ[0]));
  const auto low_again = embed(syllables(210.0, 2, TONE_HZ[0]));
  const auto middle = embed(syllables(140.0, 1, TONE_HZ[1]));
  const auto plain = embed(syllables(140.0, 1));
  // The same tone under other words and another pitch matches as one voice; the others do not.
  EXPECT_GT(dot_product(low, low_again), DEFAULT_VOICEPRINT_THRESHOLD + 0.1f);
  EXPECT_LT(dot_product(low, middle), 0.3f);
  EXPECT_LT(dot_product(low, plain), DEFAULT_VOICEPRINT_THRESHOLD);
  EXPECT_LT(dot_product(middle, plain), DEFAULT_VOICEPRINT_THRESHOLD);
}

}  // namespace
}  // namespace tavik::voiceprints
