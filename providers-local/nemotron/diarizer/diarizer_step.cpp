// One step of the streaming diarizer: the model runs on the next chunk's
// 36 encoder frames (32 plus 4 of look-ahead) together with the speaker
// cache and the FIFO; the chunk's 256 activity rows are appended, its
// embeddings enter the FIFO, the FIFO's oldest rows move into the speaker
// cache when it overflows, and the cache is compressed back to 264 rows
// when it would pass them. Nothing changes before the model's outputs have
// been read, so a failed step leaves the chunk pending.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "nemotron/diarizer/diarizer_state.h"
#include "nemotron/diarizer/speaker_cache.h"

namespace tavik::providers_local::diarizer {

namespace {

// The comparison is strict: a probability of exactly 0.5 counts as silent.
constexpr float ACTIVE = 0.5f;

DiarizerError error_of(std::string message) { return DiarizerError{std::move(message), std::nullopt}; }

}  // namespace

// Checks presence, element type and value count, in that order, before touching the data. Only the
// total count is compared, not the individual dimensions.
std::expected<std::vector<float>, DiarizerError> read_graph_output(ort::RunOutputs& outputs, std::string_view name,
                                                                   std::size_t expected) {
  Ort::Value* value = outputs.find(name);
  if (value == nullptr) return std::unexpected(error_of(fmt::format("graph output {} not found", name)));
  const auto info = ort::tensor_info(*value);
  if (!info) return std::unexpected(error_of(info.error()));
  if (info->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return std::unexpected(
        error_of(fmt::format("graph output {} holds {} values, not f32", name, ort::element_type_name(info->type))));
  }
  const std::size_t count = ort::element_count(info->shape);
  if (count != expected) {
    return std::unexpected(
        error_of(fmt::format("graph output {} holds {} values, expected {}", name, count, expected)));
  }
  const float* data = value->GetTensorData<float>();
  // Copied, because the data belongs to the output value and the caller's vector must not depend
  // on it.
  return std::vector<float>(data, data + count);
}

std::expected<void, DiarizerError> nemotron_diarizer_step(StreamingDiarizer::State& state) {
  // The lengths before this step. The model's output rows are laid out by them, so the code below
  // keeps using t and f after the state's own lengths have changed.
  const std::size_t t = state.speaker_cache_len;
  const std::size_t f = state.fifo_len;

  // The chunk's place within the buffer; the caller guarantees 288 frames from here on.
  const auto chunk_row = static_cast<std::size_t>(state.chunk_start_frame - state.buffer_base_frame);
  std::span<float> chunk_values(state.feature_buffer.data() + chunk_row * FEATURE_WIDTH,
                                CHUNK_FEATURE_FRAMES * FEATURE_WIDTH);
  std::array<std::int32_t, 1> chunk_length = {static_cast<std::int32_t>(CHUNK_FEATURE_FRAMES)};
  std::array<std::int32_t, 1> cache_length = {static_cast<std::int32_t>(t)};
  std::array<std::int32_t, 1> fifo_length = {static_cast<std::int32_t>(f)};
  constexpr std::array<std::int64_t, 1> ONE = {1};
  constexpr std::array<std::int64_t, 3> CHUNK_SHAPE = {1, CHUNK_FEATURE_FRAMES, FEATURE_WIDTH};
  // Cache and FIFO go in at full capacity on every step; the length inputs tell the model how many
  // leading rows count.
  constexpr std::array<std::int64_t, 3> CACHE_SHAPE = {1, SPEAKER_CACHE_CAPACITY, EMBEDDING_WIDTH};
  constexpr std::array<std::int64_t, 3> FIFO_SHAPE = {1, FIFO_CAPACITY, EMBEDDING_WIDTH};

  const std::array<std::expected<Ort::Value, std::string>, 6> made = {
      ort::tensor_from_raw<float>(CHUNK_SHAPE, chunk_values),
      ort::tensor_from_raw<std::int32_t>(ONE, chunk_length),
      ort::tensor_from_raw<float>(CACHE_SHAPE, state.speaker_cache),
      ort::tensor_from_raw<std::int32_t>(ONE, cache_length),
      ort::tensor_from_raw<float>(FIFO_SHAPE, state.fifo_rows),
      ort::tensor_from_raw<std::int32_t>(ONE, fifo_length),
  };
  std::array<const OrtValue*, 6> raw{};
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (!made[i]) return std::unexpected(error_of(made[i].error()));
    raw[i] = *made[i];
  }
  // Must stay in the same order as the tensors in made, since names and values are paired by
  // position.
  constexpr std::array<const char*, 6> NAMES = {"chunk", "chunk_lengths", "spkcache", "spkcache_lengths",
                                                "fifo",  "fifo_lengths"};
  auto outputs = state.session.run(NAMES, raw);
  if (!outputs) return std::unexpected(error_of(outputs.error()));
  auto preds = read_graph_output(*outputs, "speaker_preds", PREDICTION_ROWS * SPEAKERS);
  if (!preds) return std::unexpected(preds.error());
  auto preds_10ms = read_graph_output(*outputs, "speaker_preds_10ms", PREDICTION_ROWS * SUBSAMPLING * SPEAKERS);
  if (!preds_10ms) return std::unexpected(preds_10ms.error());
  auto embeddings =
      read_graph_output(*outputs, "chunk_pre_encode_embs", (CHUNK_FRAMES + RIGHT_CONTEXT_FRAMES) * EMBEDDING_WIDTH);
  if (!embeddings) return std::unexpected(embeddings.error());

  // FIFO: its rows and the chunk's 32 embeddings, with this call's
  // predictions for all of them (rows t .. t + f + 31).
  const std::size_t candidates = f + CHUNK_FRAMES;
  // A separate copy, because the FIFO is overwritten below while the popped rows are still to be
  // read from here.
  std::vector<float> candidate_rows(candidates * EMBEDDING_WIDTH);
  std::copy_n(state.fifo_rows.begin(), f * EMBEDDING_WIDTH, candidate_rows.begin());
  // The embeddings of the 4 look-ahead frames are left out; those frames are run again as the
  // start of the next chunk and enter the FIFO then.
  std::copy_n(embeddings->begin(), CHUNK_FRAMES * EMBEDDING_WIDTH,
              candidate_rows.begin() + static_cast<std::ptrdiff_t>(f * EMBEDDING_WIDTH));
  const std::span<const float> candidate_preds(preds->data() + t * SPEAKERS, candidates * SPEAKERS);
  // Example from an empty FIFO: 32 candidates fit and nothing is popped. The next step has 64,
  // pops max(40, 24) = 40 and keeps 24; then 56 leaves 16, 48 leaves 8, and 40 fits exactly. From
  // a full FIFO, 72 candidates leave 32. What remains never exceeds the capacity of 40.
  const std::size_t pop =
      candidates <= FIFO_CAPACITY ? 0 : std::min(std::max(CACHE_UPDATE_PERIOD, candidates - FIFO_CAPACITY), candidates);
  // Cleared first so that rows past the new length are zero rather than leftovers, as the whole
  // array is a model input.
  std::fill(state.fifo_rows.begin(), state.fifo_rows.end(), 0.0f);
  std::copy(candidate_rows.begin() + static_cast<std::ptrdiff_t>(pop * EMBEDDING_WIDTH), candidate_rows.end(),
            state.fifo_rows.begin());
  state.fifo_len = candidates - pop;

  if (pop > 0) {
    const std::span<const float> popped_rows(candidate_rows.data(), pop * EMBEDDING_WIDTH);
    const std::span<const float> popped_preds = candidate_preds.first(pop * SPEAKERS);
    // With 40 rows popped at a time the cache grows to 240 by plain appending; the next pop would
    // make 280 and takes the other branch.
    if (t + pop <= SPEAKER_CACHE_CAPACITY) {
      std::ranges::copy(popped_rows, state.speaker_cache.begin() + static_cast<std::ptrdiff_t>(t * EMBEDDING_WIDTH));
      std::ranges::copy(popped_preds, state.speaker_cache_preds.begin() + static_cast<std::ptrdiff_t>(t * SPEAKERS));
      state.speaker_cache_len = t + pop;
    } else {
      // Sorts out 280 rows the first time and 304 (264 + 40) every time after, as the cache stays
      // full from then on.
      const std::size_t n = t + pop;
      std::vector<float> rows(state.speaker_cache.begin(),
                              state.speaker_cache.begin() + static_cast<std::ptrdiff_t>(t * EMBEDDING_WIDTH));
      rows.insert(rows.end(), popped_rows.begin(), popped_rows.end());
      // Until the first compression the cached rows are judged by this step's predictions, whose
      // first t rows belong to the cache. Afterwards the stored probabilities are used, in which
      // the silence rows are zero.
      const std::vector<float>& stored = state.cache_preds_valid ? state.speaker_cache_preds : *preds;
      std::vector<float> probabilities(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(t * SPEAKERS));
      probabilities.insert(probabilities.end(), popped_preds.begin(), popped_preds.end());
      CompressedCache compressed = compress_speaker_cache(rows, probabilities, n, state.silence_embedding);
      state.speaker_cache = std::move(compressed.embeddings);
      state.speaker_cache_preds = std::move(compressed.probabilities);
      // Always the full capacity: compression fills places without a chosen row with silence.
      state.speaker_cache_len = SPEAKER_CACHE_CAPACITY;
      state.cache_preds_valid = true;
    }
  }

  // The 10 ms output has 8 rows for each encoder row, in the same order: cache, FIFO, chunk. With
  // t = 40 and f = 24 the chunk's rows are 512 to 767; the look-ahead rows after them are not
  // used.
  const std::size_t first_row = SUBSAMPLING * (t + f);
  for (std::size_t r = first_row; r < first_row + CHUNK_FRAMES * SUBSAMPLING; ++r) {
    std::uint8_t bits = 0;
    for (std::size_t s = 0; s < SPEAKERS; ++s) {
      // Speakers 0 and 2 above the threshold give the byte 5. A value that is not a number fails
      // the comparison and leaves its bit clear.
      if ((*preds_10ms)[r * SPEAKERS + s] > ACTIVE) bits = static_cast<std::uint8_t>(bits | (1u << s));
    }
    state.activity.push_back(bits);
  }

  // The 32 look-ahead frames stay: they open the next chunk.
  state.chunk_start_frame += CHUNK_FRAMES * SUBSAMPLING;
  // Must be computed before the base moves. Afterwards base and chunk start agree, so the buffer
  // begins with the next chunk.
  const auto consumed = static_cast<std::size_t>(state.chunk_start_frame - state.buffer_base_frame);
  state.feature_buffer.erase(state.feature_buffer.begin(),
                             state.feature_buffer.begin() + static_cast<std::ptrdiff_t>(consumed * FEATURE_WIDTH));
  state.buffer_base_frame = state.chunk_start_frame;
  return {};
}

}  // namespace tavik::providers_local::diarizer
