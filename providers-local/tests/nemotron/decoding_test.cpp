// Streaming transducer decoding with the generated recogniser, whose tokens
// are known in advance from the loudness of each 80 ms frame (see
// test_models.h).

#include <gtest/gtest.h>

#include "nemotron/nemotron_stream.h"
#include "nemotron/nemotron_words.h"
#include "nemotron/test_models.h"
#include "nemotron/word_marker.h"

namespace tavik::providers_local::nemotron {
namespace {

using providers_local::testing::nemotron_variant;
using providers_local::testing::tone_between;

NemotronModel load(const std::string& variant) {
  auto model = load_nemotron_model(nemotron_variant(variant), {1, false});
  if (!model) throw std::runtime_error(model.error().to_string());
  return std::move(*model);
}

NemotronModel& good_model() {
  static NemotronModel model = load("good");
  return model;
}

struct Decoded {
  std::vector<NemotronToken> before_flush;
  std::vector<NemotronToken> all;
  std::uint64_t chunks_done = 0;
};

// Feeds the audio in one block, decodes, flushes.
Decoded decode(NemotronModel& model, const std::vector<float>& audio) {
  auto stream = new_nemotron_stream();
  if (!stream) throw std::runtime_error(stream.error().to_string());
  feed_nemotron_stream(*stream, audio);
  auto first = decode_ready_windows(*stream, model);
  if (!first) throw std::runtime_error(first.error().to_string());
  auto rest = flush_nemotron_stream(*stream, model);
  if (!rest) throw std::runtime_error(rest.error().to_string());
  Decoded decoded{*first, *first, stream->chunks_done};
  decoded.all.insert(decoded.all.end(), rest->begin(), rest->end());
  return decoded;
}

using test_text::M;

TEST(NemotronDecoding, TheDesignedModelYieldsTheDesignedTokens) {
  // Loud from 20 ms to 1100 ms: encoder frames 0 to 13 (two windows).
  const Decoded decoded = decode(good_model(), tone_between(1120, 20, 1100));
  const std::vector<NemotronToken> window_0 = {
      {M + "he", 0}, {"llo", 80}, {M + "world", 240}, {M + "um", 400}, {M + "qu", 480}};
  EXPECT_EQ(decoded.before_flush, window_0) << "the second window waits for the flush";
  std::vector<NemotronToken> expected = window_0;
  // The odd window's schedule only comes out when the encoder cache is
  // carried from the first window into the second.
  for (const NemotronToken& token : std::vector<NemotronToken>{
           {"ick", 560}, {"<unk>", 640}, {M + "the", 720}, {M + "bro", 880}, {"wn", 960}, {M + "fox", 1040}}) {
    expected.push_back(token);
  }
  EXPECT_EQ(decoded.all, expected);
  EXPECT_EQ(decoded.chunks_done, 2u) << "flush padding windows are not counted";

  const auto segments = assemble_nemotron_segments(decoded.all);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "hello world quick the brown fox");
  EXPECT_EQ(segments[0].start_ms, 0u);
  EXPECT_EQ(segments[0].end_ms, 1120u);
  ASSERT_EQ(segments[0].words.size(), 6u);
  EXPECT_EQ(segments[0].words[2].text, "quick");
  EXPECT_EQ(segments[0].words[2].start_ms, 480u);
  EXPECT_EQ(segments[0].words[2].end_ms, 640u) << "<unk> does not move the word's end";
}

TEST(NemotronDecoding, QuietFramesAndPaddingGiveNoTokens) {
  EXPECT_TRUE(decode(good_model(), std::vector<float>(16000, 0.0f)).all.empty());
  const Decoded nothing = decode(good_model(), {});
  EXPECT_TRUE(nothing.all.empty());
  EXPECT_EQ(nothing.chunks_done, 0u) << "every padding window is skipped";
  // A tone from 340 ms to 460 ms lights frames 4 and 5 of window 0: blank
  // and ▁um.
  EXPECT_EQ(decode(good_model(), tone_between(1120, 340, 460)).all, (std::vector<NemotronToken>{{M + "um", 400}}));
}

TEST(NemotronDecoding, AWindowIsDecodedOnlyWhenRealAudioReachesIt) {
  // 8960 loud samples: window 0 alone (window 1 starts at the end of the audio).
  const auto tokens_of = [](std::size_t samples) {
    std::vector<float> audio = tone_between(600, 0, 600);
    audio.resize(samples);
    return decode(good_model(), audio);
  };
  const Decoded exact = tokens_of(8960);
  EXPECT_EQ(exact.chunks_done, 1u);
  EXPECT_EQ(exact.all.back(), (NemotronToken{M + "qu", 480}));
  // One more sample and window 1 is decoded too, its tokens 560 ms later.
  const Decoded one_more = tokens_of(8961);
  EXPECT_EQ(one_more.chunks_done, 2u);
  EXPECT_EQ(one_more.all.back(), (NemotronToken{"ick", 560}));
}

TEST(NemotronDecoding, AFrameThatNeverGoesBlankStopsAtTenSymbols) {
  NemotronModel model = load("never-blank");
  const Decoded decoded = decode(model, std::vector<float>(8960, 0.0f));
  ASSERT_EQ(decoded.all.size(), 7u * 10u);
  for (std::size_t i = 0; i < decoded.all.size(); ++i) {
    EXPECT_EQ(decoded.all[i], (NemotronToken{M + "go", static_cast<std::int64_t>(i / 10) * 80})) << i;
  }
}

TEST(NemotronDecoding, AJoinerOfTheWrongWidthIsAMismatch) {
  NemotronModel model = load("joiner-1026");
  auto stream = new_nemotron_stream();
  ASSERT_TRUE(stream);
  feed_nemotron_stream(*stream, tone_between(600, 0, 600));
  const auto result = decode_ready_windows(*stream, model);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "model files mismatch: joiner logits width 1026, expected 1025");
  EXPECT_EQ(stream->chunks_done, 0u);
  EXPECT_FALSE(stream->decoder.has_value()) << "the next window restarts the prediction network";
}

TEST(NemotronDecoding, AnEncoderFailureIsAnOrtErrorAndLosesOnlyThatWindow) {
  NemotronModel model = load("fails-when-loud");
  auto stream = new_nemotron_stream();
  ASSERT_TRUE(stream);
  // A quiet tone decodes (the first window needs 9000 samples); a
  // clipping-loud one makes the encoder run fail.
  feed_nemotron_stream(*stream, tone_between(600, 20, 540));
  ASSERT_TRUE(decode_ready_windows(*stream, model));
  EXPECT_EQ(stream->chunks_done, 1u);
  feed_nemotron_stream(*stream, tone_between(1120, 0, 1120, 1000.0, 0.9f));
  const auto failed = decode_ready_windows(*stream, model);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with("ort error: ")) << failed.error().to_string();
  EXPECT_EQ(stream->chunks_done, 1u);
  EXPECT_TRUE(stream->decoder.has_value()) << "an encoder failure keeps the prediction network's state";
}

}  // namespace
}  // namespace tavik::providers_local::nemotron
