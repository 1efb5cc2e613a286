/*
 * Runs the three graphs over a stream's audio and turns it into timed tokens. feed_nemotron_stream
 * pushes samples into the front end; decode_ready_windows then takes each finished window, runs
 * the encoder, and for every encoder frame alternates joiner and prediction network until the
 * joiner picks the blank or the symbol limit is reached. The encoder cache and the decoder state
 * live in the stream and carry over from one window to the next, so windows must be decoded in
 * order. flush_nemotron_stream comes last and pushes out the remaining audio with zeros.
 */
#include "nemotron/nemotron_stream.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

namespace tavik::providers_local::nemotron {

namespace {

// Shapes of the zero tensors a stream starts with. Later caches and states are the graphs' own
// outputs, of which only the element type and the number of dimensions are checked.
constexpr std::array<std::int64_t, 4> CACHE_CHANNEL_SHAPE = {1, 24, 70, 1024};
constexpr std::array<std::int64_t, 4> CACHE_TIME_SHAPE = {1, 24, 1024, 8};
constexpr std::array<std::int64_t, 3> DECODER_OUT_SHAPE = {1, PREDICTION_WIDTH, 1};
constexpr std::array<std::int64_t, 3> STATE_SHAPE = {2, 1, PREDICTION_WIDTH};
constexpr std::array<std::int64_t, 3> WINDOW_SHAPE = {1, MEL_BANDS, MEL_WINDOW_FRAMES};
constexpr std::array<std::int64_t, 1> ONE = {1};

NemotronError ort_error(std::string text) { return NemotronError::Ort{std::move(text)}; }

// Moves the tensor out of the run's outputs, so each name can be taken only once per run. Type and
// rank are checked before the move; callers may then index the shape up to that rank, but the
// sizes themselves are unchecked.
std::expected<Ort::Value, NemotronError> take_f32_output(ort::RunOutputs& outputs, std::string_view name,
                                                         std::size_t dimensions) {
  auto found = find_graph_output(outputs, name);
  if (!found) return std::unexpected(found.error());
  const auto info = ort::tensor_info(**found);
  if (!info) return std::unexpected(ort_error(info.error()));
  if (info->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return std::unexpected(
        ort_error(fmt::format("graph output {} holds {} values, not f32", name, ort::element_type_name(info->type))));
  }
  if (info->shape.size() != dimensions) {
    return std::unexpected(
        NemotronError::Shape{fmt::format("graph output {} has {} dimensions {}, expected {}", name, info->shape.size(),
                                         ort::shape_text(info->shape), dimensions)});
  }
  return std::move(**found);
}

// All elements of an int64 output, row-major.
std::expected<std::vector<std::int64_t>, NemotronError> int64_values(ort::RunOutputs& outputs, std::string_view name) {
  auto found = find_graph_output(outputs, name);
  if (!found) return std::unexpected(found.error());
  const auto info = ort::tensor_info(**found);
  if (!info) return std::unexpected(ort_error(info.error()));
  if (info->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    return std::unexpected(
        ort_error(fmt::format("graph output {} holds {} values, not i64", name, ort::element_type_name(info->type))));
  }
  // The type check above must precede this: GetTensorData only casts the buffer and would
  // otherwise read other elements as int64.
  const std::int64_t* data = (*found)->GetTensorData<std::int64_t>();
  return std::vector<std::int64_t>(data, data + ort::element_count(info->shape));
}

std::vector<std::int64_t> shape_of(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetShape(); }

}  // namespace

// The pointer refers into outputs and is valid only as long as they live. A missing name is a
// Mismatch, since it means the graph is not the expected one.
std::expected<Ort::Value*, NemotronError> find_graph_output(ort::RunOutputs& outputs, std::string_view name) {
  Ort::Value* value = outputs.find(name);
  if (value == nullptr) return std::unexpected(NemotronError::Mismatch{fmt::format("graph output {} not found", name)});
  return value;
}

std::expected<Ort::Value, NemotronError> take_f32_output_3d(ort::RunOutputs& outputs, std::string_view name) {
  return take_f32_output(outputs, name, 3);
}

std::expected<Ort::Value, NemotronError> take_f32_output_4d(ort::RunOutputs& outputs, std::string_view name) {
  return take_f32_output(outputs, name, 4);
}

std::expected<EncoderCache, NemotronError> new_encoder_cache() {
  auto channel = ort::zero_f32_tensor(CACHE_CHANNEL_SHAPE);
  if (!channel) return std::unexpected(ort_error(channel.error()));
  auto time = ort::zero_f32_tensor(CACHE_TIME_SHAPE);
  if (!time) return std::unexpected(ort_error(time.error()));
  // channel_len holds one element of value 0 and is not empty: run_nemotron_encoder uses its
  // element count as the input's shape, so the first run gets shape [1].
  return EncoderCache{std::move(*channel), std::move(*time), {0}};
}

// The zero decoder_out only fills the field. run_nemotron_decoder reads just the two recurrent
// states, and the joiner first sees the output of the priming run in decode_ready_windows.
std::expected<DecoderState, NemotronError> new_decoder_state() {
  auto out = ort::zero_f32_tensor(DECODER_OUT_SHAPE);
  if (!out) return std::unexpected(ort_error(out.error()));
  auto state_1 = ort::zero_f32_tensor(STATE_SHAPE);
  if (!state_1) return std::unexpected(ort_error(state_1.error()));
  auto state_2 = ort::zero_f32_tensor(STATE_SHAPE);
  if (!state_2) return std::unexpected(ort_error(state_2.error()));
  return DecoderState{std::move(*out), std::move(*state_1), std::move(*state_2)};
}

std::expected<NemotronStream, NemotronError> new_nemotron_stream() {
  auto cache = new_encoder_cache();
  if (!cache) return std::unexpected(cache.error());
  // The decoder state stays empty here because priming it needs a model, which is only at hand
  // when the first window is decoded.
  return NemotronStream{nemotron_log_mel(), std::move(*cache), std::nullopt, 0, 0};
}

void feed_nemotron_stream(NemotronStream& stream, std::span<const float> samples) {
  // Counting happens here and not in log_mel_push, so the zeros pushed by a flush do not pass for
  // real audio in the window test of decode_ready_windows.
  stream.samples_fed += samples.size();
  log_mel_push(stream.features, samples);
}

std::expected<EncoderFrames, NemotronError> run_nemotron_encoder(NemotronModel& model, std::vector<float>& window,
                                                                 EncoderCache& cache) {
  auto audio = ort::tensor_from_raw<float>(WINDOW_SHAPE, window);
  if (!audio) return std::unexpected(ort_error(audio.error()));
  // The length is always the full 65 columns, context included, even for the first window, whose
  // nine context columns are zeros.
  std::array<std::int64_t, 1> length_value = {static_cast<std::int64_t>(MEL_WINDOW_FRAMES)};
  auto length = ort::tensor_from_raw<std::int64_t>(ONE, length_value);
  if (!length) return std::unexpected(ort_error(length.error()));
  const std::array<std::int64_t, 1> len_shape = {static_cast<std::int64_t>(cache.channel_len.size())};
  auto channel_len = ort::tensor_from_raw<std::int64_t>(len_shape, cache.channel_len);
  if (!channel_len) return std::unexpected(ort_error(channel_len.error()));

  constexpr std::array<const char*, 5> NAMES = {"audio_signal", "length", "cache_last_channel", "cache_last_time",
                                                "cache_last_channel_len"};
  // Names and inputs are matched by position, so both lists must be kept in the same order.
  const std::array<const OrtValue*, 5> inputs = {*audio, *length, cache.last_channel, cache.last_time, *channel_len};
  auto outputs = model.encoder.run(NAMES, inputs);
  if (!outputs) return std::unexpected(ort_error(outputs.error()));

  auto lengths = int64_values(*outputs, "encoded_lengths");
  if (!lengths) return std::unexpected(lengths.error());
  // An empty or negative length counts as no frames. The window then yields no tokens, but its
  // caches are still carried on.
  const std::int64_t valid = lengths->empty() ? 0 : std::max<std::int64_t>((*lengths)[0], 0);
  auto encoded = take_f32_output_3d(*outputs, "outputs");
  if (!encoded) return std::unexpected(encoded.error());
  const auto shape = shape_of(*encoded);
  EncoderFrames frames;
  frames.width = shape[0] * shape[1];
  // The graph may return more time steps than are valid; only the valid ones are kept.
  frames.frames = std::min(shape[2], valid);
  frames.values.resize(static_cast<std::size_t>(frames.width * frames.frames));
  const float* data = encoded->GetTensorData<float>();
  // Copies row by row because dropping time steps changes the row length. With 8 steps of which 7
  // are valid, row 1 starts at index 8 in the source and at index 7 in frames.values.
  for (std::int64_t d = 0; d < frames.width; ++d) {
    for (std::int64_t t = 0; t < frames.frames; ++t) {
      frames.values[static_cast<std::size_t>(d * frames.frames + t)] = data[d * shape[2] + t];
    }
  }

  // A failure below leaves the caches replaced before it.
  auto next_channel = take_f32_output_4d(*outputs, "cache_last_channel_next");
  if (!next_channel) return std::unexpected(next_channel.error());
  cache.last_channel = std::move(*next_channel);
  auto next_time = take_f32_output_4d(*outputs, "cache_last_time_next");
  if (!next_time) return std::unexpected(next_time.error());
  cache.last_time = std::move(*next_time);
  auto next_len = int64_values(*outputs, "cache_last_channel_next_len");
  if (!next_len) return std::unexpected(next_len.error());
  cache.channel_len = std::move(*next_len);
  return frames;
}

// Feeds one token and returns the state after it. Only state_1 and state_2 go in; all three fields
// of the result come from this run, so the caller decides when the old state is replaced.
std::expected<DecoderState, NemotronError> run_nemotron_decoder(NemotronModel& model, std::int32_t token_id,
                                                                DecoderState& state) {
  std::array<std::int32_t, 1> target_value = {token_id};
  std::array<std::int32_t, 1> length_value = {1};
  constexpr std::array<std::int64_t, 2> TARGET_SHAPE = {1, 1};
  auto targets = ort::tensor_from_raw<std::int32_t>(TARGET_SHAPE, target_value);
  if (!targets) return std::unexpected(ort_error(targets.error()));
  auto length = ort::tensor_from_raw<std::int32_t>(ONE, length_value);
  if (!length) return std::unexpected(ort_error(length.error()));
  constexpr std::array<const char*, 4> NAMES = {"targets", "target_length", "states.1", "onnx::Slice_3"};
  const std::array<const OrtValue*, 4> inputs = {*targets, *length, state.state_1, state.state_2};
  auto outputs = model.decoder.run(NAMES, inputs);
  if (!outputs) return std::unexpected(ort_error(outputs.error()));
  auto out = take_f32_output_3d(*outputs, "outputs");
  if (!out) return std::unexpected(out.error());
  // The output "states" feeds the next run's "states.1", and "162" feeds "onnx::Slice_3". Both
  // have the same rank, so the checks here would not notice a swap.
  auto state_1 = take_f32_output_3d(*outputs, "states");
  if (!state_1) return std::unexpected(state_1.error());
  auto state_2 = take_f32_output_3d(*outputs, "162");
  if (!state_2) return std::unexpected(state_2.error());
  return DecoderState{std::move(*out), std::move(*state_1), std::move(*state_2)};
}

// A tie keeps the lowest index: for {NaN, 2, 5, 5} the result is 2, as the second 5 is not greater
// than the first.
std::size_t logits_argmax(std::span<const float> logits) {
  float best = -std::numeric_limits<float>::infinity();
  std::size_t index = 0;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    if (logits[i] > best) {
      best = logits[i];
      index = i;
    }
  }
  return index;
}

// Scores one encoder frame against the current prediction output and leaves the state as it is.
// The frame must lie in 0 to frames.frames − 1; this is not checked.
std::expected<std::size_t, NemotronError> run_nemotron_joiner(NemotronModel& model, const EncoderFrames& frames,
                                                              std::int64_t frame, DecoderState& state) {
  // Values are stored time last, so one frame is spread over the array with a stride of
  // frames.frames. With width 2 and 3 frames, frame 1 is made of elements 1 and 5 − 1 = 4.
  std::vector<float> column(static_cast<std::size_t>(frames.width));
  for (std::int64_t d = 0; d < frames.width; ++d) {
    column[static_cast<std::size_t>(d)] = frames.values[static_cast<std::size_t>(d * frames.frames + frame)];
  }
  const std::array<std::int64_t, 3> shape = {1, frames.width, 1};
  auto encoder_outputs = ort::tensor_from_raw<float>(shape, column);
  if (!encoder_outputs) return std::unexpected(ort_error(encoder_outputs.error()));
  constexpr std::array<const char*, 2> NAMES = {"encoder_outputs", "decoder_outputs"};
  const std::array<const OrtValue*, 2> inputs = {*encoder_outputs, state.decoder_out};
  auto outputs = model.joiner.run(NAMES, inputs);
  if (!outputs) return std::unexpected(ort_error(outputs.error()));
  auto found = find_graph_output(*outputs, "outputs");
  if (!found) return std::unexpected(found.error());
  const auto info = ort::tensor_info(**found);
  if (!info) return std::unexpected(ort_error(info.error()));
  if (info->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return std::unexpected(
        ort_error(fmt::format("graph output outputs holds {} values, not f32", ort::element_type_name(info->type))));
  }
  const std::size_t count = ort::element_count(info->shape);
  // This check bounds the result to 0 to 1024, which lets decode_ready_windows index the 1025-row
  // token table with it directly.
  if (count != JOINER_LOGITS) {
    return std::unexpected(
        NemotronError::Mismatch{fmt::format("joiner logits width {}, expected {}", count, JOINER_LOGITS)});
  }
  return logits_argmax(std::span<const float>((*found)->GetTensorData<float>(), count));
}

std::expected<std::vector<NemotronToken>, NemotronError> decode_ready_windows(NemotronStream& stream,
                                                                              NemotronModel& model) {
  std::vector<NemotronToken> tokens;
  // Taking a window removes it from the front end, so skipped and failed windows do not come back.
  // A skipped one leaves chunks_done unchanged, so the rest of the loop skips too.
  while (auto window = take_mel_window(stream.features)) {
    // A window that starts at or after the end of the real audio holds
    // only flush padding.
    if (stream.chunks_done * WINDOW_SAMPLES >= stream.samples_fed) continue;
    auto frames = run_nemotron_encoder(model, *window, stream.cache);
    if (!frames) return std::unexpected(frames.error());

    // The state leaves the stream before the steps below that can fail. An error return from here
    // on therefore leaves no state behind, and the next window starts from a freshly primed one.
    std::optional<DecoderState> taken = std::exchange(stream.decoder, std::nullopt);
    if (!taken) {
      auto fresh = new_decoder_state();
      if (!fresh) return std::unexpected(fresh.error());
      // The blank serves as the start token: this run on zero states gives the joiner its first
      // prediction output.
      auto primed = run_nemotron_decoder(model, static_cast<std::int32_t>(BLANK_ID), *fresh);
      if (!primed) return std::unexpected(primed.error());
      taken = std::move(*primed);
    }
    DecoderState state = std::move(*taken);
    // Times count from the start of the stream. In the window with chunks_done 2, frame 3 gives 2
    // × 560 + 3 × 80 = 1360 ms, shared by all tokens of that frame.
    const auto window_start_ms = static_cast<std::int64_t>(stream.chunks_done) * WINDOW_MS;
    for (std::int64_t f = 0; f < frames->frames; ++f) {
      // Without the limit, a joiner that never picks the blank would hold the loop on one frame
      // forever. After ten symbols decoding moves to the next frame and keeps the state.
      for (int emitted = 0; emitted < MAX_SYMBOLS_PER_FRAME;) {
        auto id = run_nemotron_joiner(model, *frames, f, state);
        if (!id) return std::unexpected(id.error());
        ++emitted;
        // A blank ends the frame without running the prediction network, so the state still
        // reflects the last real token when the next frame is scored.
        if (*id == BLANK_ID) break;
        tokens.push_back(NemotronToken{model.tokens[*id], window_start_ms + f * ENCODER_FRAME_MS});
        auto next = run_nemotron_decoder(model, static_cast<std::int32_t>(*id), state);
        if (!next) return std::unexpected(next.error());
        state = std::move(*next);
      }
    }
    // Stored only once all frames of the window have succeeded, together with the count that sets
    // the next window's start time.
    stream.decoder = std::move(state);
    ++stream.chunks_done;
  }
  return tokens;
}

std::expected<std::vector<NemotronToken>, NemotronError> flush_nemotron_stream(NemotronStream& stream,
                                                                               NemotronModel& model) {
  // 17920 zeros are two windows' worth. After 8961 real samples the total is 26881, which makes
  // 167 frames and so two windows of 56 new frames. The second starts at sample 8960, before the
  // end of the audio, and is decoded. After exactly 8960 samples it would be dropped.
  const std::vector<float> padding(FLUSH_SAMPLES, 0.0f);
  log_mel_push(stream.features, padding);
  return decode_ready_windows(stream, model);
}

}  // namespace tavik::providers_local::nemotron
