#include "tavik/voiceprints/model_io_check.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "model_sessions.h"
#include "segmentation_run.h"
#include "tavik/base/try.h"
#include "tavik/voiceprints/embedding_encoder.h"

namespace tavik::voiceprints {

namespace {

constexpr std::size_t RATE = 16000;

// A 440 Hz tone at a third of full scale: speech-like energy in a few
// bands, enough for every stage of the features to have something to do.
std::vector<float> test_tone(std::size_t samples) {
  std::vector<float> tone(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / RATE));
  }
  return tone;
}

bool all_finite(std::span<const float> values) {
  return std::ranges::all_of(values, [](float v) { return std::isfinite(v); });
}

}  // namespace

VoiceprintResult<void> check_speaker_model_io(const std::filesystem::path& model_file) {
  // ONNX Runtime's own threading: a check needs no thread of ours.
  auto model = TRY(load_embedding_model_from(model_file, std::nullopt));
  // The encoder itself refuses an output that is not 256 values.
  const std::vector<float> embedding = TRY(encode_embedding_f32(model, test_tone(RATE)));
  if (!all_finite(embedding)) {
    return std::unexpected(VoiceprintError::decode("the speaker embedding holds values that are not finite"));
  }
  return {};
}

VoiceprintResult<void> check_segmentation_model_io(const std::filesystem::path& model_file) {
  auto model = TRY(load_segmentation_model_from(model_file, 1));
  std::vector<ActivityFrame> frames;
  TRY(run_segmentation(model, test_tone(SEGMENTATION_WINDOW), frames));
  if (frames.empty()) return std::unexpected(VoiceprintError::decode("the segmentation model gave no frame"));
  for (const ActivityFrame& frame : frames) {
    if (!all_finite(frame)) {
      return std::unexpected(VoiceprintError::decode("the segmentation scores hold values that are not finite"));
    }
  }
  return {};
}

}  // namespace tavik::voiceprints
