#pragma once
// Streaming transducer decoding of 16 kHz audio with a loaded model. Audio
// goes into a NemotronStream, whose log-mel front end cuts 65-frame windows
// every 56 frames (560 ms). Each window runs once through the cache-aware
// encoder, which carries its left context from window to window in the
// encoder cache, so audio is never encoded twice. The encoder's output
// frames (one per 80 ms) are decoded greedily with the prediction network
// and the joiner, at most 10 symbols per frame.
//
// Thread contract: a stream and the model it is decoded with belong to one
// thread at a time; every call blocks (ONNX Runtime runs synchronously).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nemotron/log_mel.h"
#include "nemotron/nemotron_model.h"

namespace tavik::providers_local::nemotron {

inline constexpr std::int64_t WINDOW_MS = 560;
inline constexpr std::int64_t ENCODER_FRAME_MS = 80;
inline constexpr std::uint64_t WINDOW_SAMPLES = 8960;
inline constexpr std::size_t FLUSH_SAMPLES = 17920;
inline constexpr int MAX_SYMBOLS_PER_FRAME = 10;
inline constexpr std::size_t JOINER_LOGITS = 1025;
inline constexpr std::int64_t PREDICTION_WIDTH = 640;

// The encoder's left context (zero at the start of a stream). Replaced by
// the encoder's next-cache outputs after every window, with the shapes the
// model gives.
struct EncoderCache {
  Ort::Value last_channel{nullptr};       // f32 [1, 24, 70, 1024] at first
  Ort::Value last_time{nullptr};          // f32 [1, 24, 1024, 8] at first
  std::vector<std::int64_t> channel_len;  // one dimension; [0] at first
};

// The prediction network's state: its last output (the joiner's second
// input) and its two recurrent states.
struct DecoderState {
  Ort::Value decoder_out{nullptr};  // f32 [1, 640, 1]
  Ort::Value state_1{nullptr};      // f32 [2, 1, 640], input "states.1"
  Ort::Value state_2{nullptr};      // f32 [2, 1, 640], input "onnx::Slice_3"
};

// The encoder frames of one window: [1, D, T] row-major, time last.
struct EncoderFrames {
  std::int64_t width = 0;
  std::int64_t frames = 0;
  std::vector<float> values;
};

struct NemotronStream {
  LogMelStream features;
  EncoderCache cache;
  std::optional<DecoderState> decoder;  // none until the first window, and after a failed one
  std::uint64_t chunks_done = 0;        // windows decoded; the next starts at chunks_done × 560 ms
  std::uint64_t samples_fed = 0;        // real samples pushed (flush padding not counted)
};

struct NemotronToken {
  std::string text;
  std::int64_t time_ms = 0;  // start of the encoder frame that emitted it
  bool operator==(const NemotronToken&) const = default;
};

std::expected<EncoderCache, NemotronError> new_encoder_cache();
std::expected<DecoderState, NemotronError> new_decoder_state();
std::expected<NemotronStream, NemotronError> new_nemotron_stream();

// Counts the samples as real audio and pushes them into the front end.
void feed_nemotron_stream(NemotronStream& stream, std::span<const float> samples);

// The tokens of every window completed since the last call, in time order.
// Windows that hold only flush padding are dropped undecoded. On failure the
// tokens of this call are lost and the failed window is not counted.
std::expected<std::vector<NemotronToken>, NemotronError> decode_ready_windows(NemotronStream& stream,
                                                                              NemotronModel& model);
// Pushes 1.12 s of zeros (not counted) and decodes what completes; called
// once after the last real audio.
std::expected<std::vector<NemotronToken>, NemotronError> flush_nemotron_stream(NemotronStream& stream,
                                                                               NemotronModel& model);

// One window through the encoder; replaces the cache on success.
std::expected<EncoderFrames, NemotronError> run_nemotron_encoder(NemotronModel& model, std::vector<float>& window,
                                                                 EncoderCache& cache);
// The prediction network after the token; the given state is unchanged.
std::expected<DecoderState, NemotronError> run_nemotron_decoder(NemotronModel& model, std::int32_t token_id,
                                                                DecoderState& state);
// The joiner's choice for encoder frame `frame` (0 to 1024).
std::expected<std::size_t, NemotronError> run_nemotron_joiner(NemotronModel& model, const EncoderFrames& frames,
                                                              std::int64_t frame, DecoderState& state);

// Reading a run's outputs.
std::expected<Ort::Value*, NemotronError> find_graph_output(ort::RunOutputs& outputs, std::string_view name);
std::expected<Ort::Value, NemotronError> take_f32_output_3d(ort::RunOutputs& outputs, std::string_view name);
std::expected<Ort::Value, NemotronError> take_f32_output_4d(ort::RunOutputs& outputs, std::string_view name);

// Index of the largest value (strictly greater replaces; NaN never wins;
// 0 when nothing is above minus infinity).
std::size_t logits_argmax(std::span<const float> logits);

}  // namespace tavik::providers_local::nemotron
