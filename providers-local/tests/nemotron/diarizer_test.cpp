// The streaming diarizer over the generated model, whose speaker slot s is
// active while the loudest of log-mel bands 16s..16s+15 passes -4: a 200 Hz
// tone is speaker 0, 560 Hz speaker 1, 950 Hz speaker 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "nemotron/diarizer/diarizer_state.h"
#include "nemotron/test_models.h"
#include "tavik/providers_local/streaming_diarizer.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_local {
namespace {

using providers_local::testing::diarizer_variant;
using providers_local::testing::samples_of_ms;

// Returns the loaded diarizer by value or throws. The ASSERT macros of GoogleTest only compile in
// functions that return void, so a load error leaves here as an exception, which the framework
// reports as a failure of the calling test.
StreamingDiarizer load_diarizer(const std::string& variant) {
  auto diarizer = load_nemotron_diarizer(diarizer_variant(variant), 1);
  if (!diarizer) throw std::runtime_error(diarizer.error().to_string());
  return std::move(*diarizer);
}

// Speaker tones in turn: each entry is (frequency, start ms, end ms).
struct Turn {
  double hz;
  std::size_t start_ms;
  // Exclusive, and must not lie before start_ms: the length is an unsigned subtraction, which
  // would wrap to a huge value.
  std::size_t end_ms;
};
// Starts from silence and writes each turn's tone over it, so gaps between turns stay at zero and
// a turn that overlaps an earlier one replaces it instead of mixing. Every turn has to end within
// total_ms, because the copy does not check the end of the buffer.
std::vector<float> conversation(std::size_t total_ms, const std::vector<Turn>& turns) {
  std::vector<float> audio(samples_of_ms(total_ms), 0.0f);
  for (const Turn& turn : turns) {
    const auto tone = providers_local_testing::tone(turn.hz, 0.3f, samples_of_ms(turn.end_ms - turn.start_ms));
    std::copy(tone.begin(), tone.end(), audio.begin() + static_cast<std::ptrdiff_t>(samples_of_ms(turn.start_ms)));
  }
  return audio;
}

TEST(StreamingDiarizer, FilesThatDoNotFitAreRefused) {
  // One byte short and one byte long: the size has to match exactly, so a longer file is refused
  // as well as a truncated one.
  for (const auto& [variant, bytes] : {std::pair{"sil-2047", 2047}, std::pair{"sil-2049", 2049}}) {
    const auto diarizer = load_nemotron_diarizer(diarizer_variant(variant), 1);
    ASSERT_FALSE(diarizer) << variant;
    EXPECT_EQ(diarizer.error().to_string(),
              "learnable_sil_emb.bin holds " + std::to_string(bytes) + " bytes, expected 2048");
  }

  const tavik::testing::TempDir folder;
  EXPECT_FALSE(diarizer_files_present(folder.path()));
  // With both files absent the error names the silence file, so that one is looked at before the
  // model.
  const auto no_files = load_nemotron_diarizer(folder.path(), 1);
  ASSERT_FALSE(no_files);
  EXPECT_EQ(no_files.error().message, "learnable_sil_emb.bin");
  EXPECT_TRUE(no_files.error().cause.has_value());

  // With a valid silence file in place, the load below gets past that check and fails on the model
  // instead.
  std::filesystem::copy_file(diarizer_variant("good") / DIARIZER_SILENCE_FILE, folder / DIARIZER_SILENCE_FILE);
  std::filesystem::create_directory(folder / DIARIZER_MODEL_FILE);
  EXPECT_FALSE(diarizer_files_present(folder.path())) << "a directory is not a model file";
  // Removes the empty directory so that the load meets a missing model, not a path of the wrong
  // kind.
  std::filesystem::remove(folder / DIARIZER_MODEL_FILE);
  const auto no_model = load_nemotron_diarizer(folder.path(), 1);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().message, "loading " + (folder / DIARIZER_MODEL_FILE).string());
  EXPECT_TRUE(diarizer_files_present(diarizer_variant("good")));
}

TEST(StreamingDiarizer, ActivityFollowsTheSpeakersOnce256RowsAreReady) {
  StreamingDiarizer diarizer = load_diarizer("good");
  EXPECT_EQ(diarizer.speaker_cache_len(), 0u);
  // 3.3 s: the first chunk needs 288 feature frames (53 800 samples).
  const std::vector<float> audio = conversation(8000, {{200, 0, 1000}, {560, 1500, 2500}, {950, 2800, 5200}});
  // 3300 ms is 52 800 samples, 1000 short of the first chunk, so the push succeeds without adding
  // a row.
  ASSERT_TRUE(push_diarizer_audio(diarizer, std::span<const float>(audio).first(samples_of_ms(3300))));
  EXPECT_TRUE(diarizer.activity().empty());
  // Exactly the 1000 missing samples. The step they complete yields 256 activity rows of 10 ms and
  // 32 FIFO rows, so one FIFO row stands for eight activity rows, or 80 ms.
  ASSERT_TRUE(push_diarizer_audio(diarizer, std::span<const float>(audio).subspan(samples_of_ms(3300), 53800 - 52800)));
  ASSERT_EQ(diarizer.activity().size(), 256u);
  EXPECT_EQ(diarizer.fifo_len(), 32u);
  EXPECT_EQ(diarizer.speaker_cache_len(), 0u);

  ASSERT_TRUE(push_diarizer_audio(diarizer, std::span<const float>(audio).subspan(53800)));
  EXPECT_EQ(diarizer.samples_seen(), audio.size());
  // The flush supplies the rows that no full chunk covered, bringing the total to 8000 ms / 10 ms
  // = 800.
  const auto added = flush_diarizer(diarizer);
  ASSERT_TRUE(added) << added.error().to_string();
  const std::vector<std::uint8_t>& activity = diarizer.activity();
  ASSERT_EQ(activity.size(), 800u);
  // Away from the edges of each turn, exactly its speaker is active.
  const auto row_bits = [&](std::size_t ms) { return activity[ms / 10]; };
  // Bit s of a row belongs to speaker slot s. Comparing the whole byte also proves that the other
  // slots are off. The first 100 ms and last 100 ms of each turn are left out, and the silence is
  // checked from 200 ms after the last turn.
  for (std::size_t ms = 100; ms < 900; ms += 10) ASSERT_EQ(row_bits(ms), 0x01) << ms;
  for (std::size_t ms = 1600; ms < 2400; ms += 10) ASSERT_EQ(row_bits(ms), 0x02) << ms;
  for (std::size_t ms = 2900; ms < 5100; ms += 10) ASSERT_EQ(row_bits(ms), 0x04) << ms;
  for (std::size_t ms = 5400; ms < 8000; ms += 10) ASSERT_EQ(row_bits(ms), 0x00) << ms;
}

TEST(StreamingDiarizer, BlocksOfAnySizeGiveTheSameActivity) {
  const std::vector<float> audio = conversation(6000, {{560, 300, 2000}, {200, 2500, 5500}});
  StreamingDiarizer whole = load_diarizer("good");
  ASSERT_TRUE(push_diarizer_audio(whole, audio));
  StreamingDiarizer pieces = load_diarizer("good");
  // Blocks of 10 ms. The 96 000 samples divide evenly by 160, so the last subspan stays inside the
  // audio.
  for (std::size_t at = 0; at < audio.size(); at += 160) {
    ASSERT_TRUE(push_diarizer_audio(pieces, std::span<const float>(audio).subspan(at, 160)));
  }
  // Makes sure two full steps are compared, not two empty results. Nothing is flushed, so the last
  // 88 rows of the 6 s are outside the comparison.
  ASSERT_EQ(whole.activity().size(), 512u);
  EXPECT_EQ(pieces.activity(), whole.activity());
  EXPECT_EQ(pieces.fifo_len(), whole.fifo_len());
}

TEST(StreamingDiarizer, FlushCoversExactlyTheRealAudio) {
  StreamingDiarizer diarizer = load_diarizer("good");
  // Flushing before any audio is a success that adds no rows, not an error.
  const auto nothing = flush_diarizer(diarizer);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
  EXPECT_TRUE(diarizer.activity().empty());

  StreamingDiarizer five_seconds = load_diarizer("good");
  ASSERT_TRUE(push_diarizer_audio(five_seconds, std::vector<float>(80000, 0.0f)));
  ASSERT_EQ(five_seconds.activity().size(), 256u);
  const auto added = flush_diarizer(five_seconds);
  ASSERT_TRUE(added);
  // 5 s make 500 rows, of which the push already gave 256; the flush adds the other 244 and none
  // for its padding.
  EXPECT_EQ(*added, 244u);
  EXPECT_EQ(five_seconds.activity().size(), 500u);
  // A repeated flush has nothing left to cover and must not add rows again.
  const auto again = flush_diarizer(five_seconds);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST(StreamingDiarizer, TheSpeakerCacheFillsToItsBoundAndStaysThere) {
  // Four speakers taking turns of 1.5 s for 40 s.
  std::vector<Turn> turns;
  const double voices[] = {200, 560, 950, 200};
  for (std::size_t i = 0; i * 1500 + 1500 <= 40000; ++i) turns.push_back({voices[i % 4], i * 1500, i * 1500 + 1400});
  const std::vector<float> audio = conversation(40000, turns);
  StreamingDiarizer diarizer = load_diarizer("good");
  std::vector<std::size_t> fifo;
  std::vector<std::size_t> cache;
  std::size_t steps = 0;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    ASSERT_TRUE(push_diarizer_audio(diarizer, std::span<const float>(audio).subspan(at, 1600)));
    // A step adds 256 rows, 2560 ms, while a push brings only 100 ms, so no push completes two
    // steps and every step's lengths are recorded once.
    if (diarizer.activity().size() / 256 > steps) {
      steps = diarizer.activity().size() / 256;
      fifo.push_back(diarizer.fifo_len());
      cache.push_back(diarizer.speaker_cache_len());
      EXPECT_LE(diarizer.buffered_frames(), 288u + 56u) << "the features wait for one chunk at most";
    }
  }
  // Also keeps the nine-element ranges below inside the vectors.
  ASSERT_GE(steps, 12u);
  // The FIFO overflows from the second step on, except when it holds
  // exactly 40 rows; the ninth step's pop passes 264 rows and compresses.
  EXPECT_EQ(std::vector<std::size_t>(fifo.begin(), fifo.begin() + 9),
            (std::vector<std::size_t>{32, 24, 16, 8, 40, 32, 24, 16, 8}));
  // Each step adds 32 rows to the FIFO; a total above 40 moves 40 of them to the cache. Step 2: 32
  // + 32 = 64 leaves 24, cache 40. Step 4: 8 + 32... is reached at step 5, exactly 40, so nothing
  // moves and the cache stays at 120. Step 9: 16 + 32 = 48 leaves 8, and 240 + 40 = 280 is
  // compressed to 264.
  EXPECT_EQ(std::vector<std::size_t>(cache.begin(), cache.begin() + 9),
            (std::vector<std::size_t>{0, 40, 80, 120, 120, 160, 200, 240, 264}));
  EXPECT_TRUE(std::ranges::all_of(cache.begin() + 8, cache.end(), [](std::size_t n) { return n == 264; }));
  EXPECT_TRUE(diarizer.state().cache_preds_valid);
}

TEST(StreamingDiarizer, AStepThatKeepsFailingGivesUpOnce) {
  // Created before the diarizer so that it captures every warning of the run.
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  StreamingDiarizer diarizer = load_diarizer("preds-2712");
  const std::vector<float> second(16000, 0.0f);
  const std::string error = "graph output speaker_preds holds 2712 values, expected 2720";
  // Three seconds are 48 000 samples, below the 53 800 of the first chunk, so the faulty model has
  // not run yet and these pushes succeed.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(push_diarizer_audio(diarizer, second));
  // The fourth second completes the first chunk: its step fails and the
  // chunk stays pending, so every later push tries it again.
  for (int failure = 1; failure <= 3; ++failure) {
    const auto pushed = push_diarizer_audio(diarizer, second);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().to_string(), error);
    // The first two failures leave the diarizer willing to retry; only the third in a row sets the
    // flag.
    EXPECT_EQ(diarizer.gave_up(), failure == 3);
  }
  EXPECT_TRUE(diarizer.activity().empty());
  EXPECT_EQ(diarizer.buffered_frames(), 0u) << "nothing is kept after giving up";
  // The different message shows that this push is refused up front, without running the step
  // again.
  const auto later = push_diarizer_audio(diarizer, second);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().to_string(), "diarizer gave up after 3 failed steps in a row");
  EXPECT_FALSE(flush_diarizer(diarizer));
  const auto records = log.records();
  // Counted after three failures, a refused push and a refused flush: together they log one
  // warning, not one each. Filtering by target keeps warnings from other components out of the
  // count.
  EXPECT_EQ(std::ranges::count_if(records,
                                  [](const auto& r) {
                                    return r.level == base::LogLevel::Warn &&
                                           r.target == "providers_local::nemotron::diarizer";
                                  }),
            1);
}

}  // namespace
}  // namespace tavik::providers_local
