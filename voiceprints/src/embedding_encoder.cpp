/*
 * Turns speech samples into one unit-length embedding of 256 values. Samples become
 * mean-normalised log-mel rows, the rows go through the model's session as a single tensor, and
 * the first output is copied out, averaged down to one block if it holds several, and normalised.
 * The float entry point converts to 16-bit samples and then takes the same path. A failing step
 * returns its error at once, and the steps after it do not run.
 */
#include "tavik/voiceprints/embedding_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "model_sessions.h"
#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/fbank.h"

namespace tavik::voiceprints {

namespace ort = providers_local::ort;

namespace {

// The name a model that declares no inputs is fed under.
constexpr const char* DEFAULT_INPUT_NAME = "feats";

// The model's first output as W f32 values in row-major order.
VoiceprintResult<std::vector<float>> first_output_values(ort::RunOutputs& outputs) {
  if (outputs.values.empty()) return std::unexpected(VoiceprintError::decode("no output tensor"));
  const Ort::Value& value = outputs.values.front();
  const auto info = ort::tensor_info(value);
  if (!info) return std::unexpected(VoiceprintError::runtime(info.error()));
  if (info->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return std::unexpected(VoiceprintError::runtime(
        fmt::format("the first output holds {} values, not f32", ort::element_type_name(info->type))));
  }
  const std::size_t count = ort::element_count(info->shape);
  // An empty output is not an error yet; reduce_to_embedding turns it into the decode error that
  // reports length 0.
  if (count == 0) return std::vector<float>();
  const float* data = value.GetTensorData<float>();
  return std::vector<float>(data, data + count);
}

// 256 values: as they are, or the element-wise mean of several 256-value
// blocks.
VoiceprintResult<std::vector<float>> reduce_to_embedding(std::vector<float> values) {
  // The empty check stands on its own because 0 is a multiple of 256 and would pass the remainder
  // test, after which the mean would read a first block that is not there.
  if (values.empty() || values.size() % EMBEDDING_DIM != 0) {
    return std::unexpected(VoiceprintError::decode(
        fmt::format("unexpected output len {} (expected multiple of {})", values.size(), EMBEDDING_DIM)));
  }
  if (values.size() == EMBEDDING_DIM) return values;
  const std::size_t blocks = values.size() / EMBEDDING_DIM;
  // The mean starts as block 0 and the loop adds the rest: 512 values make 2 blocks, so entry i
  // ends as (values[i] + values[256 + i]) / 2.
  std::vector<float> mean(values.begin(), values.begin() + EMBEDDING_DIM);
  for (std::size_t b = 1; b < blocks; ++b) {
    for (std::size_t i = 0; i < EMBEDDING_DIM; ++i) mean[i] += values[b * EMBEDDING_DIM + i];
  }
  for (float& x : mean) x /= static_cast<float>(blocks);
  return mean;
}

}  // namespace

VoiceprintResult<std::vector<float>> encode_embedding(EmbeddingModel& model, std::span<const std::int16_t> pcm) {
  if (pcm.empty()) return std::unexpected(VoiceprintError::decode("encode_pcm: empty input"));
  std::vector<float> samples(pcm.size());
  // Values keep their 16-bit scale, up to 32767, and are not divided down to the range of 1.
  std::transform(pcm.begin(), pcm.end(), samples.begin(), [](std::int16_t s) { return static_cast<float>(s); });
  FbankMatrix features = compute_fbank(samples);
  // Fewer than 400 samples do not fill one frame and give no rows.
  if (features.rows == 0) {
    return std::unexpected(VoiceprintError::decode("encode_pcm: too little audio to form a frame"));
  }

  ort::ModelSession& session = model.impl().session;
  const char* input_name =
      session.input_names().empty() ? DEFAULT_INPUT_NAME : session.input_names().front().c_str();
  // One batch of rows × bands, matching the row-major order in which the feature values are
  // stored.
  const std::array<std::int64_t, 3> shape = {1, static_cast<std::int64_t>(features.rows),
                                             static_cast<std::int64_t>(FBANK_BANDS)};
  auto input = ort::tensor_from_raw<float>(shape, std::span<float>(features.values));
  if (!input) return std::unexpected(VoiceprintError::runtime(input.error()));
  if (session.output_names().empty()) return std::unexpected(VoiceprintError::decode("no output tensor"));
  const std::array<const char*, 1> names = {input_name};
  const std::array<const OrtValue*, 1> inputs = {*input};
  auto outputs = session.run(names, inputs);
  if (!outputs) return std::unexpected(VoiceprintError::runtime(outputs.error()));
  auto values = first_output_values(*outputs);
  if (!values) return std::unexpected(std::move(values).error());
  auto embedding = reduce_to_embedding(std::move(*values));
  if (!embedding) return std::unexpected(std::move(embedding).error());
  // Normalising comes after the averaging, since the mean of several vectors is in general shorter
  // than they are.
  return unit_normalize(std::move(*embedding));
}

VoiceprintResult<std::vector<float>> encode_embedding_f32(EmbeddingModel& model, std::span<const float> samples) {
  std::vector<std::int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [](float s) {
    // Full scale needs the clamp: 1.0 scales to 32768, one above the largest 16-bit value, and
    // becomes 32767, while -1.0 fits exactly as -32768.
    const float scaled = std::clamp(s * 32768.0f, -32768.0f, 32767.0f);
    // NaN clamps to itself; it becomes silence rather than undefined.
    return std::isnan(scaled) ? std::int16_t{0} : static_cast<std::int16_t>(scaled);
  });
  return encode_embedding(model, pcm);
}

}  // namespace tavik::voiceprints
