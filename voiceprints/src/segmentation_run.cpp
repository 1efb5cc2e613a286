/*
 * Runs one window of samples through the segmentation model and turns its class scores into three
 * activity values per frame. run_segmentation() copies the samples into the model's own input
 * buffer, checks the type and shape of the first output, and hands the scores to
 * decode_powerset_frames(), which replaces the contents of `frames`. Because that input buffer is
 * shared by all runs of a model, two calls on the same model must not overlap.
 */
#include "segmentation_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "model_sessions.h"

namespace tavik::voiceprints {

namespace ort = providers_local::ort;

namespace {

constexpr std::size_t CLASSES = 7;

}  // namespace

void decode_powerset_frames(std::span<const float> scores, std::vector<ActivityFrame>& frames) {
  frames.clear();
  for (std::size_t at = 0; at + CLASSES <= scores.size(); at += CLASSES) {
    const std::span<const float, CLASSES> s = scores.subspan(at).first<CLASSES>();
    // The largest score, NaN scores left out, keeps exp() finite.
    float m = std::numeric_limits<float>::lowest();
    for (const float x : s) {
      if (x > m) m = x;
    }
    std::array<float, CLASSES> e{};
    float sum = 0.0f;
    for (std::size_t i = 0; i < CLASSES; ++i) {
      // With finite scores the largest one contributes exp(0) = 1, so the sum is never zero. A NaN
      // score still enters the sum and makes all three values of its frame NaN.
      e[i] = std::exp(s[i] - m);
      sum += e[i];
    }
    std::array<float, CLASSES> q{};
    for (std::size_t i = 0; i < CLASSES; ++i) q[i] = e[i] / sum;
    // Classes 1 to 3 count towards one value each, classes 4 to 6 towards two, and class 0 towards
    // none. With q[0] = 0.1, q[1] = 0.3 and q[4] = 0.6 the frame is {0.9, 0.6, 0}.
    frames.push_back({q[1] + q[4] + q[5], q[2] + q[4] + q[6], q[3] + q[5] + q[6]});
  }
}

VoiceprintResult<void> run_segmentation(SegmentationModel& model, std::span<const float> samples,
                                        std::vector<ActivityFrame>& frames) {
  SegmentationModel::Impl& impl = model.impl();
  const std::size_t n = std::min(samples.size(), impl.input.size());
  // Clearing first pads a short window with silence and removes the previous window's samples;
  // samples beyond the input's length are ignored.
  std::fill(impl.input.begin(), impl.input.end(), 0.0f);
  std::copy_n(samples.begin(), n, impl.input.begin());

  if (impl.session.output_names().empty()) {
    return std::unexpected(VoiceprintError::decode("the segmentation model has no output"));
  }
  // The input is bound by position: whatever the model calls its first
  // input. A model without inputs is run under a name of our own and
  // refused by ONNX Runtime.
  const char* name = impl.session.input_names().empty() ? "waveform" : impl.session.input_names().front().c_str();
  const std::array<const char*, 1> names = {name};
  const std::array<const OrtValue*, 1> inputs = {impl.input_value};
  auto outputs = impl.session.run(names, inputs);
  if (!outputs) return std::unexpected(VoiceprintError::runtime(outputs.error()));

  const Ort::Value& scores = outputs->values.front();
  const auto info = ort::tensor_info(scores);
  if (!info) return std::unexpected(VoiceprintError::runtime(info.error()));
  // GetTensorData() below reinterprets the memory without converting it, so the element type has
  // to be checked first.
  if (info->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return std::unexpected(VoiceprintError::runtime(
        fmt::format("the first output holds {} values, not f32", ort::element_type_name(info->type))));
  }
  if (info->shape.size() != 3 || info->shape.back() != static_cast<std::int64_t>(CLASSES)) {
    return std::unexpected(
        VoiceprintError::decode("segmentation output shape " + ort::shape_text(info->shape)));
  }
  // A shape of [1, 100, 7] gives 700 scores, hence 100 frames.
  const std::size_t count = ort::element_count(info->shape);
  decode_powerset_frames(std::span<const float>(scores.GetTensorData<float>(), count), frames);
  return {};
}

}  // namespace tavik::voiceprints
