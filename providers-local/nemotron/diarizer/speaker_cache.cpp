/*
 * Shrinks an overfull speaker cache to 264 rows by keeping those that best represent each speaker.
 * Every row gets a score per speaker, high where that speaker talks alone; two boosts then lift
 * each speaker's best rows so that a talkative one cannot crowd out the others. All row and
 * speaker pairs compete in one ranking, and the winners are written out grouped by speaker, with
 * silence in the places left over. The functions share no state, but scoring must come before
 * boosting, and boosting before ranking.
 */
#include "nemotron/diarizer/speaker_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "nemotron/diarizer/diarizer_state.h"

namespace tavik::providers_local::diarizer {

namespace {

constexpr float NEG_INF = -std::numeric_limits<float>::infinity();
constexpr float POS_INF = std::numeric_limits<float>::infinity();
// Keeps the logarithms finite for probabilities of 0 or 1.
constexpr float PROBABILITY_FLOOR = 0.25f;
constexpr float SPEECH = 0.5f;
constexpr float NEWEST_BONUS = 0.05f;
// Rows per speaker: 264 / 8, less the speaker's silence row.
constexpr float ROWS_PER_SPEAKER = static_cast<float>(SPEAKER_CACHE_CAPACITY / SPEAKERS - 1);
// With 32 rows per speaker these three come to 24, 48 and 16.
const auto STRONG_BOOST_ROWS = static_cast<std::size_t>(0.75f * ROWS_PER_SPEAKER);
const auto WEAK_BOOST_ROWS = static_cast<std::size_t>(1.5f * ROWS_PER_SPEAKER);
const auto MIN_POSITIVE_ROWS = static_cast<std::size_t>(0.5f * ROWS_PER_SPEAKER);

}  // namespace

// Dropped rows stay dropped: only scores above minus infinity are ranked and raised. Among equal
// scores the earlier row goes first.
void boost_top_scores(std::vector<float>& scores, std::size_t rows, std::size_t k, float scale) {
  if (k == 0) return;
  std::vector<std::size_t> order;
  for (std::size_t s = 0; s < SPEAKERS; ++s) {
    order.clear();
    for (std::size_t r = 0; r < rows; ++r) {
      if (scores[r * SPEAKERS + s] > NEG_INF) order.push_back(r);
    }
    std::ranges::stable_sort(
        order, [&](std::size_t a, std::size_t b) { return scores[a * SPEAKERS + s] > scores[b * SPEAKERS + s]; });
    const std::size_t take = std::min(k, order.size());
    for (std::size_t i = 0; i < take; ++i) scores[order[i] * SPEAKERS + s] += scale * LN_2;
  }
}

// The speaker's own absence term cancels out, leaving log p plus the log absence of the other
// seven plus LN_2. One speaker at 0.9 and the rest at 0 scores about 0.59; two at 0.9 score about
// -0.80 each, so overlapped speech ranks low.
std::vector<float> speaker_cache_scores(std::span<const float> probabilities, std::size_t rows) {
  std::vector<float> scores(rows * SPEAKERS);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* p = &probabilities[r * SPEAKERS];
    float absent = 0.0f;
    for (std::size_t s = 0; s < SPEAKERS; ++s) absent += std::log(std::max(1.0f - p[s], PROBABILITY_FLOOR));
    for (std::size_t s = 0; s < SPEAKERS; ++s) {
      scores[r * SPEAKERS + s] = std::log(std::max(p[s], PROBABILITY_FLOOR)) -
                                 std::log(std::max(1.0f - p[s], PROBABILITY_FLOOR)) + absent + LN_2;
    }
  }
  // Counted over all rows first, since the loop after it needs the totals and overwrites the
  // scores.
  std::array<std::size_t, SPEAKERS> positive{};
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t s = 0; s < SPEAKERS; ++s) {
      if (probabilities[r * SPEAKERS + s] > SPEECH && scores[r * SPEAKERS + s] > 0.0f) ++positive[s];
    }
  }
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t s = 0; s < SPEAKERS; ++s) {
      float& score = scores[r * SPEAKERS + s];
      const float p = probabilities[r * SPEAKERS + s];
      // A probability that is not a number never ranks: the ordering below
      // needs every score comparable.
      if (!(p > SPEECH) || std::isnan(score)) {
        score = NEG_INF;
      } else if (score <= 0.0f && positive[s] >= MIN_POSITIVE_ROWS) {
        // Overlapped rows are dropped only when the speaker has at least 16 good ones; a speaker
        // with fewer keeps them.
        score = NEG_INF;
      }
      // With a full cache, rows from 264 on are the ones just popped from the FIFO, and they get a
      // slight preference.
      if (r >= SPEAKER_CACHE_CAPACITY && score > NEG_INF) score += NEWEST_BONUS;
    }
  }
  return scores;
}

CompressedCache compress_speaker_cache(std::span<const float> embeddings, std::span<const float> probabilities,
                                       std::size_t rows, std::span<const float> silence_embedding) {
  std::vector<float> scores = speaker_cache_scores(probabilities, rows);
  boost_top_scores(scores, rows, STRONG_BOOST_ROWS, 2.0f);
  boost_top_scores(scores, rows, WEAK_BOOST_ROWS, 1.0f);

  // Rows 0..n-1 and the appended silence row n, listed speaker by speaker.
  const std::size_t column = rows + 1;
  // A flat index is speaker × column + row: with 304 rows, 615 is speaker 2, row 5. The infinite
  // score secures each speaker one silence row.
  const auto score_at = [&](std::size_t flat) {
    const std::size_t s = flat / column;
    const std::size_t r = flat % column;
    return r == rows ? POS_INF : scores[r * SPEAKERS + s];
  };
  std::vector<std::size_t> ranked(SPEAKERS * column);
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  std::ranges::sort(ranked, [&](std::size_t a, std::size_t b) {
    const float sa = score_at(a);
    const float sb = score_at(b);
    return sa != sb ? sa > sb : a < b;
  });

  std::vector<std::size_t> slots(SPEAKER_CACHE_CAPACITY, EMPTY_SLOT);
  for (std::size_t k = 0; k < SPEAKER_CACHE_CAPACITY && k < ranked.size(); ++k) {
    if (score_at(ranked[k]) > NEG_INF) slots[k] = ranked[k];
  }
  // Ascending flat indices group the rows by speaker and keep their original order within each. A
  // row chosen for two speakers appears twice.
  std::ranges::sort(slots);

  CompressedCache out{std::vector<float>(SPEAKER_CACHE_CAPACITY * EMBEDDING_WIDTH),
                      std::vector<float>(SPEAKER_CACHE_CAPACITY * SPEAKERS, 0.0f)};
  for (std::size_t k = 0; k < SPEAKER_CACHE_CAPACITY; ++k) {
    float* embedding = &out.embeddings[k * EMBEDDING_WIDTH];
    const bool silence = slots[k] == EMPTY_SLOT || slots[k] % column == rows;
    if (silence) {
      std::copy(silence_embedding.begin(), silence_embedding.end(), embedding);
      // The probabilities stay zero, so this row is dropped at the next compression and silence is
      // placed anew.
      continue;
    }
    const std::size_t row = slots[k] % column;
    std::copy_n(&embeddings[row * EMBEDDING_WIDTH], EMBEDDING_WIDTH, embedding);
    std::copy_n(&probabilities[row * SPEAKERS], SPEAKERS, &out.probabilities[k * SPEAKERS]);
  }
  return out;
}

}  // namespace tavik::providers_local::diarizer
