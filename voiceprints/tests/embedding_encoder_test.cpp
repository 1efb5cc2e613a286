// Speaker embeddings through generated encoders whose output is a known
// function of the audio (per-band variance of the features through a fixed
// matrix), with every output shape the model may give.

#include "tavik/voiceprints/embedding_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tavik/voiceprints/clustering.h"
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

}  // namespace
}  // namespace tavik::voiceprints
