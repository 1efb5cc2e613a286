// Compression of the diarizer's speaker cache: scores, boosts, the bound of
// 264 rows, the per-speaker grouping closed by silence rows, and the
// preference for rows where one speaker speaks alone and for new rows.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nemotron/diarizer/diarizer_state.h"
#include "nemotron/diarizer/speaker_cache.h"

namespace tavik::providers_local::diarizer {
namespace {

constexpr float NEG_INF = -std::numeric_limits<float>::infinity();

// Row r's embedding holds r + 1 in every value, the silence embedding -1.
struct Rows {
  std::size_t count;
  std::vector<float> embeddings;
  std::vector<float> probabilities;

  explicit Rows(std::size_t n) : count(n), embeddings(n * EMBEDDING_WIDTH), probabilities(n * SPEAKERS, 0.0f) {
    for (std::size_t r = 0; r < n; ++r) {
      std::fill_n(&embeddings[r * EMBEDDING_WIDTH], EMBEDDING_WIDTH, static_cast<float>(r + 1));
    }
  }
  void speak(std::size_t from, std::size_t to, std::size_t speaker, float p = 0.9f) {
    for (std::size_t r = from; r < to; ++r) probabilities[r * SPEAKERS + speaker] = p;
  }
  CompressedCache compress() const {
    const std::vector<float> silence(EMBEDDING_WIDTH, -1.0f);
    return compress_speaker_cache(embeddings, probabilities, count, silence);
  }
};

// What each of the 264 slots holds: the row index, or -1 for silence.
std::vector<long> slot_rows(const CompressedCache& cache) {
  std::vector<long> rows;
  for (std::size_t k = 0; k < SPEAKER_CACHE_CAPACITY; ++k) {
    const long value = std::lround(cache.embeddings[k * EMBEDDING_WIDTH]);
    rows.push_back(value < 0 ? -1 : value - 1);
  }
  return rows;
}

TEST(SpeakerCache, CompressionKeepsTheBoundAndGroupsRowsBySpeaker) {
  // Speaker 0 alone in rows 0..99, speaker 1 alone in rows 100..303 (the
  // last 40 are the newly popped rows).
  Rows rows(304);
  rows.speak(0, 100, 0);
  rows.speak(100, 304, 1);
  const CompressedCache cache = rows.compress();
  ASSERT_EQ(cache.embeddings.size(), SPEAKER_CACHE_CAPACITY * EMBEDDING_WIDTH);
  ASSERT_EQ(cache.probabilities.size(), SPEAKER_CACHE_CAPACITY * SPEAKERS);
  const std::vector<long> slots = slot_rows(cache);

  // Speaker 0's rows in time order, its silence row, speaker 1's rows, its
  // silence row, then one silence row for each silent speaker.
  const auto first_silence = std::ranges::find(slots, -1L);
  const auto second_silence = std::find(first_silence + 1, slots.end(), -1L);
  ASSERT_NE(second_silence, slots.end());
  const std::vector<long> speaker_0(slots.begin(), first_silence);
  const std::vector<long> speaker_1(first_silence + 1, second_silence);
  EXPECT_TRUE(std::ranges::is_sorted(speaker_0));
  EXPECT_TRUE(std::ranges::is_sorted(speaker_1));
  EXPECT_TRUE(std::ranges::all_of(speaker_0, [](long r) { return r < 100; }));
  EXPECT_TRUE(std::ranges::all_of(speaker_1, [](long r) { return r >= 100; }));
  EXPECT_EQ(speaker_0.size() + speaker_1.size(), SPEAKER_CACHE_CAPACITY - SPEAKERS);
  EXPECT_TRUE(std::all_of(second_silence, slots.end(), [](long r) { return r == -1; }));
  EXPECT_EQ(slots.end() - second_silence, 7);

  // The boosted rows of each speaker (its 48 best, earlier rows first
  // among equals) and all of the newest rows stay.
  for (long r = 0; r < 48; ++r) EXPECT_NE(std::ranges::find(speaker_0, r), speaker_0.end()) << r;
  for (long r = 264; r < 304; ++r) EXPECT_NE(std::ranges::find(speaker_1, r), speaker_1.end()) << r;

  // A kept row brings its probabilities; silence rows have none.
  for (std::size_t k = 0; k < SPEAKER_CACHE_CAPACITY; ++k) {
    const float p0 = cache.probabilities[k * SPEAKERS];
    const float p1 = cache.probabilities[k * SPEAKERS + 1];
    if (slots[k] < 0) {
      EXPECT_EQ(p0 + p1, 0.0f);
    } else {
      EXPECT_FLOAT_EQ(slots[k] < 100 ? p0 : p1, 0.9f);
    }
  }
}

TEST(SpeakerCache, FewSpeechRowsLeaveTheRestToSilence) {
  Rows rows(280);
  rows.speak(10, 20, 3);
  rows.speak(30, 35, 3, 0.5f);  // 0.5 is not speech
  const std::vector<long> slots = slot_rows(rows.compress());
  // Speakers 0 to 2 keep only their silence rows; speaker 3 its ten rows.
  std::vector<long> expected = {-1, -1, -1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  expected.resize(SPEAKER_CACHE_CAPACITY, -1);
  EXPECT_EQ(slots, expected);
}

TEST(SpeakerCache, OverlappedRowsStayEligibleOnlyWhileASpeakerHasFewClearRows) {
  const auto overlap_score = [](std::size_t clear_rows) {
    Rows rows(clear_rows + 1);
    rows.speak(0, clear_rows, 0);
    // The last row: speaker 0 at 0.6 while speaker 1 speaks at 0.9.
    rows.speak(clear_rows, clear_rows + 1, 0, 0.6f);
    rows.speak(clear_rows, clear_rows + 1, 1, 0.9f);
    return speaker_cache_scores(rows.probabilities, rows.count)[clear_rows * SPEAKERS];
  };
  const float few = overlap_score(15);
  EXPECT_LT(few, 0.0f);
  EXPECT_GT(few, NEG_INF);
  EXPECT_EQ(overlap_score(16), NEG_INF);
}

TEST(SpeakerCache, ScoresFollowTheDefinitionAndFavourTheNewestRows) {
  Rows rows(280);
  rows.speak(0, 280, 2, 0.8f);
  const std::vector<float> scores = speaker_cache_scores(rows.probabilities, rows.count);
  // ln(0.8) − ln(0.25) + (ln(0.25) + 7 · ln(1)) + ln 2, for speaker 2 alone.
  const float expected = std::log(0.8f) - std::log(0.25f) + std::log(0.25f) + LN_2;
  EXPECT_NEAR(scores[263 * SPEAKERS + 2], expected, 1e-6);
  EXPECT_NEAR(scores[264 * SPEAKERS + 2], expected + 0.05f, 1e-6);
  EXPECT_EQ(scores[264 * SPEAKERS + 0], NEG_INF) << "a speaker at 0 is disabled";
}

TEST(SpeakerCache, BoostsGoToTheBestScoresEarlierRowsFirst) {
  // One column in use (speaker 0); four rows.
  std::vector<float> scores(4 * SPEAKERS, NEG_INF);
  const float column[] = {1.0f, 2.0f, 2.0f, NEG_INF};
  for (std::size_t r = 0; r < 4; ++r) scores[r * SPEAKERS] = column[r];
  std::vector<float> boosted = scores;
  boost_top_scores(boosted, 4, 1, 2.0f);
  EXPECT_FLOAT_EQ(boosted[1 * SPEAKERS], 2.0f + 2.0f * LN_2);
  EXPECT_FLOAT_EQ(boosted[2 * SPEAKERS], 2.0f);
  boost_top_scores(boosted, 4, 10, 1.0f);
  EXPECT_FLOAT_EQ(boosted[0], 1.0f + LN_2);
  EXPECT_EQ(boosted[3 * SPEAKERS], NEG_INF) << "disabled scores are never boosted";
  std::vector<float> unchanged = scores;
  boost_top_scores(unchanged, 4, 0, 2.0f);
  EXPECT_EQ(unchanged, scores);
}

}  // namespace
}  // namespace tavik::providers_local::diarizer
