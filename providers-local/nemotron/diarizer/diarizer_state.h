#pragma once
// Inside a StreamingDiarizer: the model session, the speaker cache and the
// FIFO the model reads at every step, the features waiting for the next
// chunk and the activity produced so far.

#include <array>
#include <cstdint>
#include <vector>

#include "nemotron/log_mel.h"
#include "tavik/providers_local/ort/model_session.h"
#include "tavik/providers_local/streaming_diarizer.h"

namespace tavik::providers_local::diarizer {

inline constexpr std::size_t CHUNK_FRAMES = 32;         // encoder frames (2.56 s)
inline constexpr std::size_t RIGHT_CONTEXT_FRAMES = 4;  // encoder frames (320 ms)
inline constexpr std::size_t SUBSAMPLING = 8;           // feature frames per encoder frame
inline constexpr std::size_t FIFO_CAPACITY = 40;
inline constexpr std::size_t SPEAKER_CACHE_CAPACITY = 264;
inline constexpr std::size_t CACHE_UPDATE_PERIOD = 40;
inline constexpr std::size_t SPEAKERS = 8;
inline constexpr std::size_t EMBEDDING_WIDTH = 512;
inline constexpr std::size_t FEATURE_WIDTH = 128;
inline constexpr std::size_t CHUNK_FEATURE_FRAMES = (CHUNK_FRAMES + RIGHT_CONTEXT_FRAMES) * SUBSAMPLING;  // 288
inline constexpr std::size_t PREDICTION_ROWS =
    SPEAKER_CACHE_CAPACITY + FIFO_CAPACITY + CHUNK_FRAMES + RIGHT_CONTEXT_FRAMES;  // 340
inline constexpr std::uint32_t STEP_FAILURES_THAT_END = 3;

}  // namespace tavik::providers_local::diarizer

namespace tavik::providers_local {

struct StreamingDiarizer::State {
  ort::ModelSession session;
  std::array<float, diarizer::EMBEDDING_WIDTH> silence_embedding{};
  std::vector<float> speaker_cache;        // 264 × 512
  std::vector<float> speaker_cache_preds;  // 264 × 8
  bool cache_preds_valid = false;
  std::vector<float> fifo_rows;  // 40 × 512
  std::size_t speaker_cache_len = 0;
  std::size_t fifo_len = 0;
  nemotron::LogMelStream features;
  std::vector<float> feature_buffer;  // 128 per frame, from buffer_base_frame on
  std::uint64_t buffer_base_frame = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t chunk_start_frame = 0;
  std::vector<std::uint8_t> activity;
  std::uint64_t samples_seen = 0;
  std::uint32_t failed_steps = 0;  // in a row
  bool gave_up = false;
};

namespace diarizer {

// Feeds samples without counting them; runs every chunk that becomes ready.
std::expected<void, DiarizerError> feed_diarizer_audio(StreamingDiarizer::State& state, std::span<const float> samples);

// Processes the next chunk (its 288 feature frames are buffered).
std::expected<void, DiarizerError> nemotron_diarizer_step(StreamingDiarizer::State& state);

// The named output's values, row-major: "graph output <name> not found",
// "graph output <name> holds <n> values, expected <m>", or ONNX Runtime's
// text for a value that is not an f32 tensor.
std::expected<std::vector<float>, DiarizerError> read_graph_output(ort::RunOutputs& outputs, std::string_view name,
                                                                   std::size_t expected);

}  // namespace diarizer
}  // namespace tavik::providers_local
